#pragma once
// Old operations are purged a short while after an operation ends, once for every
// operation that ended meanwhile. The purge's outcome reaches no one, and run right
// after each finish it would take the store from the operation that was just
// admitted; batched, one purge covers many finishes. It runs with the latest time
// asked for, so what it deletes is what the purges it stands for would have deleted.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace tessarune {

class PurgeBatcher {
 public:
  using Purge = std::function<void(std::int64_t now)>;

  // How long a purge waits for others to join it.
  static constexpr std::chrono::milliseconds kDelay{50};

  explicit PurgeBatcher(Purge purge, std::chrono::milliseconds delay = kDelay);
  // Runs a purge still waiting, then stops.
  ~PurgeBatcher();
  PurgeBatcher(const PurgeBatcher&) = delete;
  PurgeBatcher& operator=(const PurgeBatcher&) = delete;

  // Asks for a purge at `now` (Unix milliseconds); never waits.
  void request(std::int64_t now);

 private:
  void run();

  const Purge purge_;
  const std::chrono::milliseconds delay_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::int64_t> latest_;  // the purge waiting to run, if any
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tessarune
