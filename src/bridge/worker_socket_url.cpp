/*
 * Turns the saved Worker URL into the address, Host header and name lookup data that a dial needs.
 * The text is trimmed, parsed and checked for a secure or loopback host first; only then is the
 * parsed URL edited in place into the WebSocket address, so a refused URL gives no endpoint.
 */
#include "bridge/worker_socket_url.h"

#include "bridge/worker_url.h"

namespace tessarune {

Result<WorkerSocketEndpoint> worker_socket_endpoint(std::string_view worker_url) {
  WorkerUrl parsed = TRY(parse_worker_url(trim_worker_url(worker_url)));
  TRY_STATUS(require_secure_unless_loopback(parsed));
  const bool secure = parsed.secure;
  std::string origin = parsed.origin();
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
  endpoint.host = parsed.host();
  endpoint.port = parsed.port();
  endpoint.host_header = std::string(url.encoded_host_and_port());
  endpoint.target = std::string(kWorkerSocketPath);
  endpoint.origin = std::move(origin);
  return endpoint;
}

Result<std::string> worker_socket_url(std::string_view worker_url) {
  WorkerSocketEndpoint endpoint = TRY(worker_socket_endpoint(worker_url));
  return endpoint.url;
}

}  // namespace tessarune
