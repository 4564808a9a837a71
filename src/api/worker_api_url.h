#pragma once
// The addresses of the sign-in requests, made from the Worker URL in the settings.

#include <string>
#include <string_view>

#include "bridge/worker_url.h"
#include "records/result.h"

namespace tessarune {

// A sign-in request's address and where the client must connect for it, both from
// one parse of the Worker URL.
struct WorkerApiAddress {
  std::string url;
  std::string host;  // as the Worker URL was parsed ("::1" without brackets)
  std::string port;
  // A loopback Worker is spoken to directly: no proxy sees the sign-in.
  bool loopback = false;
  // The Worker that answers (WorkerUrl::origin): the one a bridge token it gives
  // belongs to.
  std::string origin;
};

// The trimmed Worker URL with `path` (beginning with "/") appended. The text is kept
// as written (a path prefix of its own, letter case), except that user information
// is removed: the HTTP client would otherwise send it as a login. Plain http is
// accepted only for a loopback host, since the sign-in answer carries the bridge
// token. Failures: "Worker URL is invalid", "Worker URL must use http or https",
// "Worker URL must use https unless the host is localhost or a loopback address".
Result<WorkerApiAddress> worker_api_address(std::string_view worker_url, std::string_view path);

// The address's URL alone.
Result<std::string> build_worker_api_url(std::string_view worker_url, std::string_view path);

}  // namespace tessarune
