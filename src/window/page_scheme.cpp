/*
 * Requests on the page's scheme are looked up in the configuration's assets and answered from
 * memory with a fixed set of headers. Until serve_from sets the configuration, on_request parks
 * each request with a reference of its own; serve_from answers the parked ones in arrival order
 * and drops those references, and the destructor drops any left over. config_ and waiting_ are
 * used without a lock, so these calls must share one thread.
 */
#include "window/page_scheme.h"

#include <string>

#include "window/app_address.h"

namespace tessarune {
namespace {

void finish(WebKitURISchemeRequest* request, const WindowConfig& config, int status, std::string_view content_type,
            const void* data, std::size_t size) {
  // No destroy function is given because the stream reads the bytes in place: they must stay valid
  // until WebKit has read them, which can be after this function returns.
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  // With headers given, WebKit takes the content type from them.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(content_type).c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", config.content_security_policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request keeps the response and the response keeps the stream, so both local references are
  // dropped here.
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, const WindowConfig& config) {
  const PageAsset* asset = nullptr;
  if (is_app_address(webkit_uri_scheme_request_get_uri(request))) {
    asset = config.assets.find(webkit_uri_scheme_request_get_path(request));
  }
  // An address outside the app and a path with no asset end in the same 404.
  if (asset == nullptr) {
    // Static storage, since the stream may still read the text after serve has returned.
    static constexpr std::string_view kNotFound = "Not found";
    finish(request, config, 404, "text/plain", kNotFound.data(), kNotFound.size());
    return;
  }
  finish(request, config, 200, asset->content_type, asset->data, asset->size);
}

}  // namespace

PageScheme::~PageScheme() {
  for (WebKitURISchemeRequest* request : waiting_) g_object_unref(request);
}

void PageScheme::register_on(WebKitWebContext* context) {
  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void PageScheme::serve_from(const WindowConfig& config) {
  config_ = &config;
  for (WebKitURISchemeRequest* request : waiting_) {
    serve(request, config);
    g_object_unref(request);
  }
  waiting_.clear();
}

void PageScheme::on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* scheme = static_cast<PageScheme*>(data);
  if (scheme->config_ != nullptr) return serve(request, *scheme->config_);
  scheme->waiting_.push_back(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
}

}  // namespace tessarune
