#pragma once
// One WebSocket connection to the Worker, from dialing to its end: connect, mark the
// bridge connected, "hello", the reconcile pages, then the message loop. Ends with
// success only when the stop signal ended it; every other end is an error text.

#include <boost/asio/awaitable.hpp>

#include "bridge/bridge_run.h"
#include "records/result.h"

namespace tessarune {

// The header value "Bearer <token>"; "Invalid bridge token header" when a byte is below
// 0x20 (other than the tab) or is 0x7F.
Result<std::string> bridge_authorization_value(std::string_view token);

boost::asio::awaitable<Result<void>> run_bridge_session(BridgeRun& run);

}  // namespace tessarune
