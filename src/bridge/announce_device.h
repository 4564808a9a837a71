#pragma once
// What a session sends first on a new connection: "hello", then the operations that
// the restart recovery ended, in "operation_reconcile" pages of at most 100.

#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "bridge/bridge_host.h"
#include "bridge/worker_socket.h"
#include "records/result.h"

namespace tessarune {

// Writes one frame: true once written, false when a stop came first, or the write's
// failure.
using FrameWriter = std::function<boost::asio::awaitable<Result<bool>>(std::string text)>;

// Reads the settings for "hello" and takes the reconcile list. When a page cannot be
// written (or a stop comes first), it and every later record go back to the host's
// list. Answers true when all was sent, false when a stop ended it. Failures:
// "Could not send hello: {}", "Could not send operation_reconcile: {}".
boost::asio::awaitable<Result<bool>> announce_device(BridgeHost& host, const FrameWriter& write);
// The same, writing straight to the socket.
boost::asio::awaitable<Result<void>> announce_device(BridgeHost& host, WorkerSocket& socket);

}  // namespace tessarune
