#pragma once
// The WebSocket address of the Worker, made from the Worker URL in the settings.

#include <string>
#include <string_view>

#include "records/result.h"

namespace tessarune {

inline constexpr std::string_view kWorkerSocketPath = "/api/device/ws";

// Where the session dials, and what it puts in the opening request.
struct WorkerSocketEndpoint {
  std::string url;          // "ws://127.0.0.1:8787/api/device/ws", never with user information
  bool secure = false;      // wss: TLS with peer and host name verification
  std::string host;         // for the name lookup and the certificate check ("::1" without brackets)
  std::string port;         // explicit, or 443 / 80 by the scheme
  std::string host_header;  // the Host header: the host as written, with the port when one was given
  std::string target;       // always "/api/device/ws"
  std::string origin;       // the Worker the URL names (WorkerUrl::origin)
};

// Trims the Worker URL, removes trailing slashes, maps http to ws and https to wss,
// replaces the path by "/api/device/ws" and drops query, fragment and user
// information. The bearer token must not travel in the clear, so ws is accepted only
// for a loopback host (localhost, 127.0.0.0/8, ::1). Failures: "Worker URL is invalid",
// "Worker URL must use http or https", "Worker URL must use https unless the host is
// localhost or a loopback address".
Result<WorkerSocketEndpoint> worker_socket_endpoint(std::string_view worker_url);

// The endpoint's URL text, or the failure above.
Result<std::string> worker_socket_url(std::string_view worker_url);

}  // namespace tessarune
