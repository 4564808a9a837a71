#pragma once
// The bridge's timings and trust settings; the defaults are the application's, tests
// shorten the timings.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "bridge/worker_socket.h"

namespace tessarune {

struct BridgeTimings {
  std::chrono::milliseconds heartbeat_period{std::chrono::seconds(20)};
  // A connection attempt (name lookup, TCP, TLS, handshake) that takes longer fails.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // How long a stopped session lets the Worker take a frame still being written and
  // answer the close frame, in the background; then the connection is dropped.
  std::chrono::milliseconds close_grace{std::chrono::seconds(5)};
  // The connection's write time limit and silence detection.
  WorkerSocketLimits socket;
  // How long a back-off of the given whole seconds lasts; none means that many seconds.
  std::function<std::chrono::milliseconds(std::uint32_t seconds)> backoff_duration;
};

struct BridgeOptions {
  BridgeTimings timings;
  WorkerTlsOptions tls;
};

}  // namespace tessarune
