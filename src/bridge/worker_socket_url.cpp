#include "bridge/worker_socket_url.h"

#include "bridge/worker_url.h"

namespace tessarune {
namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed_without_trailing_slashes(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

Result<WorkerSocketEndpoint> worker_socket_endpoint(std::string_view worker_url) {
  WorkerUrl parsed = TRY(parse_worker_url(trimmed_without_trailing_slashes(worker_url)));
  TRY_STATUS(require_secure_unless_loopback(parsed));
  const bool secure = parsed.secure;
  boost::urls::url& url = parsed.url;
  if (url.has_port() && url.port().empty()) url.remove_port();

  url.set_scheme(secure ? "wss" : "ws");
  url.remove_userinfo();
  url.set_encoded_path(kWorkerSocketPath);
  url.remove_query();
  url.remove_fragment();

  WorkerSocketEndpoint endpoint;
  endpoint.url = std::string(url.buffer());
  endpoint.secure = secure;
  endpoint.host = url.host_address();
  endpoint.port = url.has_port() ? std::string(url.port()) : std::string(secure ? "443" : "80");
  endpoint.host_header = std::string(url.encoded_host_and_port());
  endpoint.target = std::string(kWorkerSocketPath);
  return endpoint;
}

Result<std::string> worker_socket_url(std::string_view worker_url) {
  WorkerSocketEndpoint endpoint = TRY(worker_socket_endpoint(worker_url));
  return endpoint.url;
}

}  // namespace tessarune
