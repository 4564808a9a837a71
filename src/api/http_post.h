#pragma once
// One HTTP POST with libcurl, made by a fresh client for that one request: TLS with
// peer and host-name verification, http and https only, no redirects followed, and
// time-outs so that a Worker that never answers cannot keep a caller forever.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tessarune {

struct HttpTimeouts {
  // Name lookup, TCP and TLS together.
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  // The whole request, from the start to the last byte of the answer.
  std::chrono::milliseconds whole{std::chrono::seconds(30)};
};

struct HttpResponse {
  unsigned status = 0;
  std::string body;
};

struct HttpFailure {
  // None when no answer came (name lookup, connection, TLS, sending, a time-out);
  // the status when the answer's head arrived but its body could not be read.
  std::optional<unsigned> status;
  std::string description;  // the client's own account of the failure
};

// `headers` are whole header lines ("Content-Type: application/json"); a line
// "Name:" with nothing after the colon removes a header the client would add.
std::expected<HttpResponse, HttpFailure> http_post(const std::string& url, const std::string& body,
                                                   const std::vector<std::string>& headers,
                                                   const HttpTimeouts& timeouts);

}  // namespace tessarune
