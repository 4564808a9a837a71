/*
 * Sends one POST through a libcurl easy handle that lives only for the call. Request options are
 * set first, then the blocking transfer feeds the answer's body through a write callback into a
 * size-limited sink. The outcome is sorted afterwards: a complete answer is returned whatever its
 * HTTP status, while a failed transfer carries a status only if an answer had begun. The handle
 * and both lists are released on every return path.
 */
#include "api/http_post.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tessarune {
namespace {

// Concurrent first callers wait here until the one global initialisation has finished.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Refers to the response's own body, so the response must outlive the transfer.
struct BodySink {
  std::string& body;
  std::size_t limit;
  bool too_large = false;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
  auto* sink = static_cast<BodySink*>(target);
  const std::size_t length = size * count;
  // The stored size never exceeds the limit, so the subtraction cannot wrap. With a limit of 16384
  // and 16000 bytes stored, a chunk of 500 exceeds the remaining 384 and is refused whole; one of
  // 384 still fits.
  if (length > sink->limit - sink->body.size()) {
    sink->too_large = true;
    return 0;  // ends the transfer
  }
  sink->body.append(data, length);
  return length;
}

// "connect to" for the client: any host and port of the URL go to the given ones.
std::string connect_to_entry(const HttpTarget& target) {
  // The colons of an IPv6 address need brackets to stand apart from the port: "::1" with port 8080
  // gives "::[::1]:8080".
  const bool ipv6 = target.connect_host.find(':') != std::string::npos;
  return "::" + (ipv6 ? "[" + target.connect_host + "]" : target.connect_host) + ":" + target.connect_port;
}

HttpFailure failure(std::optional<unsigned> status, CURLcode code, const char* detail) {
  std::string description = detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code));
  return HttpFailure{status, std::move(description)};
}

}  // namespace

std::expected<HttpResponse, HttpFailure> http_post(const HttpTarget& target, const std::string& body,
                                                   const std::vector<std::string>& headers,
                                                   const HttpTimeouts& timeouts) {
  init_curl_once();
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return std::unexpected(HttpFailure{std::nullopt, "the HTTP client could not be created"});
  CURL* curl = handle.get();

  std::unique_ptr<curl_slist, HeaderListDeleter> header_list;
  for (const std::string& line : headers) {
    // On failure the append returns null and leaves the old list intact, still owned by
    // header_list.
    curl_slist* extended = curl_slist_append(header_list.get(), line.c_str());
    if (extended == nullptr) return std::unexpected(HttpFailure{std::nullopt, "out of memory"});
    (void)header_list.release();
    // The old pointer was released first because the extended list contains its nodes; a plain
    // reset would free them.
    header_list.reset(extended);
  }

  std::unique_ptr<curl_slist, HeaderListDeleter> connect_to;
  if (!target.connect_host.empty()) {
    connect_to.reset(curl_slist_append(nullptr, connect_to_entry(target).c_str()));
    if (!connect_to) return std::unexpected(HttpFailure{std::nullopt, "out of memory"});
  }

  char detail[CURL_ERROR_SIZE] = {};
  HttpResponse response;
  BodySink sink{response.body, target.max_body_bytes};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(curl, CURLOPT_URL, target.url.c_str());
  // Only the connection is redirected: the Host header and the certificate check still use the
  // URL's name.
  if (connect_to) curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to.get());
  // An empty proxy name turns proxies off, those of the environment included.
  if (target.direct) curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl does not copy these bytes, so body must stay unchanged until the transfer ends.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Signals cannot time a request in a program with other threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.whole.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Tested before the result code, which would report only a generic write error for the refused
  // chunk.
  if (sink.too_large) {
    return std::unexpected(HttpFailure{status > 0 ? std::optional<unsigned>(static_cast<unsigned>(status)) : std::nullopt,
                                       "the answer is larger than " + std::to_string(target.max_body_bytes) +
                                           " bytes"});
  }
  if (code == CURLE_OK) {
    response.status = static_cast<unsigned>(status);
    return response;
  }
  // A time-out always counts as no answer, even when part of one had come.
  if (status <= 0 || code == CURLE_OPERATION_TIMEDOUT) return std::unexpected(failure(std::nullopt, code, detail));
  return std::unexpected(failure(static_cast<unsigned>(status), code, detail));
}

}  // namespace tessarune
