#pragma once
// What the supervisor and its sessions share while one bridge runs on its thread: the
// host, the page, the connection's generation and stop signal, and the doorbell that
// every source rings.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "bridge/bridge_host.h"
#include "bridge/bridge_options.h"
#include "bridge/doorbell.h"
#include "page_events/page_events.h"

namespace tessarune {

struct BridgeRun {
  PageEventsHandle events;
  BridgeHostHandle host;
  BridgeConnection connection;
  std::string token;
  BridgeOptions options;
  std::shared_ptr<Doorbell> doorbell;
  // Counted by the stop signal's watch, from the thread that changes the signal.
  std::shared_ptr<std::atomic<std::uint64_t>> stop_changes = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t seen_stop_changes = 0;

  // Whether the stop signal changed since the last call.
  bool take_stop_change() {
    std::uint64_t now = stop_changes->load();
    bool changed = now != seen_stop_changes;
    seen_stop_changes = now;
    return changed;
  }
  bool stop_requested() const { return connection.stop.stop_requested(); }
};

}  // namespace tessarune
