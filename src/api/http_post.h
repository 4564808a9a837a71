#pragma once
// One HTTP POST with libcurl, made by a fresh client for that one request: TLS with
// peer and host-name verification, http and https only, no redirects followed, and
// time-outs so that a Worker that never answers cannot keep a caller forever.

#include <chrono>
#include <cstddef>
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

// Where one request goes.
struct HttpTarget {
  std::string url;
  // The host and port to connect to, whatever the client reads from the URL (the
  // caller's own parse decides); an empty host leaves it to the client.
  std::string connect_host;  // "::1" without brackets
  std::string connect_port;
  // No proxy, whatever the environment names.
  bool direct = false;
  // An answer body longer than this fails to be read ("the answer is larger than
  // <n> bytes"), so that a Worker cannot make the program hold an endless answer.
  std::size_t max_body_bytes = 16 * 1024;
};

// `headers` are whole header lines ("Content-Type: application/json"); a line
// "Name:" with nothing after the colon removes a header the client would add.
std::expected<HttpResponse, HttpFailure> http_post(const HttpTarget& target, const std::string& body,
                                                   const std::vector<std::string>& headers,
                                                   const HttpTimeouts& timeouts);

}  // namespace tessarune
