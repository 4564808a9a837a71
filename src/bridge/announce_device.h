#pragma once
// What a session sends first on a new connection: "hello", then the operations that
// the restart recovery ended, in "operation_reconcile" pages of at most 100.

#include <boost/asio/awaitable.hpp>

#include "bridge/bridge_host.h"
#include "bridge/worker_socket.h"
#include "records/result.h"

namespace tessarune {

// Reads the settings for "hello" and takes the reconcile list. When a page cannot be
// written, it and every later record go back to the host's list. Failures: "Could not
// send hello: {}", "Could not send operation_reconcile: {}".
boost::asio::awaitable<Result<void>> announce_device(BridgeHost& host, WorkerSocket& socket);

}  // namespace tessarune
