#pragma once
// Keeps the device connected from `connect` until the stop signal: runs one session
// at a time, reports each failure to the page and retries after 1, 2, 4, 8 and then
// every 15 seconds; at the end clears the connection's state and tells the page
// "Disconnected". Each try dials the Worker URL saved at that moment; one that names
// another Worker than the token's ends the connection instead, with the sign-in text
// as the last error (worker_target.h). State writes carry the connection's
// generation, so a supervisor that is winding down leaves a newer connection alone.

#include <cstdint>
#include <string>
#include <thread>

#include "bridge/bridge_host.h"
#include "bridge/bridge_options.h"
#include "page_events/page_events.h"

namespace tessarune {

inline constexpr std::uint32_t kFirstBackoffSeconds = 1;
inline constexpr std::uint32_t kLongestBackoffSeconds = 15;

// Twice the delay, or 15 once twice the delay reaches 15.
std::uint32_t next_backoff_seconds(std::uint32_t seconds);

// Runs the bridge on the calling thread (its own event loop) and returns when the
// clean-up is done.
void run_bridge(PageEventsHandle events, BridgeHostHandle host, std::string token, BridgeConnection connection,
                BridgeOptions options = {});

// A bridge running on a thread of its own. Dropping the handle lets it run on.
class BridgeThread {
 public:
  BridgeThread() = default;
  explicit BridgeThread(std::thread thread) : thread_(std::move(thread)) {}
  BridgeThread(BridgeThread&&) noexcept = default;
  BridgeThread& operator=(BridgeThread&& other) noexcept;
  ~BridgeThread();

  // Waits until the bridge has ended.
  void join();

 private:
  std::thread thread_;
};

BridgeThread spawn_bridge(PageEventsHandle events, BridgeHostHandle host, std::string token,
                          BridgeConnection connection, BridgeOptions options = {});

}  // namespace tessarune
