#pragma once
// One WebSocket connection to the Worker, from dialing to its end: connect, mark the
// bridge connected, "hello", the reconcile pages, then the message loop. Ends with
// success only when the stop signal ended it; every other end is an error text.

#include <boost/asio/awaitable.hpp>

#include "bridge/bridge_run.h"
#include "bridge/worker_socket_url.h"
#include "records/result.h"

namespace tessarune {

// The header value "Bearer <token>"; "Invalid bridge token header" when a byte is below
// 0x20 (other than the tab) or is 0x7F.
Result<std::string> bridge_authorization_value(std::string_view token);

// Dials `endpoint`, the Worker that the connection's try chose (worker_target.h).
boost::asio::awaitable<Result<void>> run_bridge_session(BridgeRun& run, const WorkerSocketEndpoint& endpoint);

}  // namespace tessarune
