#include "window/page_scheme.h"

#include <string>

#include "window/app_address.h"

namespace tessarune {
namespace {

void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type, const void* data,
            std::size_t size) {
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  // With headers given, WebKit takes the content type from them.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(content_type).c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(kPageContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const PageAssets*>(data);
  const PageAsset* asset = nullptr;
  if (is_app_address(webkit_uri_scheme_request_get_uri(request))) {
    asset = assets->find(webkit_uri_scheme_request_get_path(request));
  }
  if (asset == nullptr) {
    static constexpr std::string_view kNotFound = "Not found";
    finish(request, 404, "text/plain", kNotFound.data(), kNotFound.size());
    return;
  }
  finish(request, 200, asset->content_type, asset->data, asset->size);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const PageAssets& assets) {
  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, const_cast<PageAssets*>(&assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tessarune
