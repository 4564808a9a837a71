/*
 * Merges purge requests into one pending time, which a thread of its own serves with the lock
 * released, so requesters need not wait for a purge.
 */
#include "operations/purge_batcher.h"

#include <algorithm>
#include <utility>

namespace tessarune {

PurgeBatcher::PurgeBatcher(Purge purge, std::chrono::milliseconds delay)
    : purge_(std::move(purge)), delay_(delay), thread_([this] { run(); }) {}

PurgeBatcher::~PurgeBatcher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void PurgeBatcher::request(std::int64_t now) {
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    first = !latest_;
    // Requests at 100, 300 and 200 leave 300: a late, older time cannot move it back.
    latest_ = std::max(latest_.value_or(now), now);
  }
  if (first) changed_.notify_all();
}

void PurgeBatcher::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || latest_; });
    // Only stopping cuts this delay short; a pending purge still runs before the thread returns.
    if (!stopping_) changed_.wait_for(lock, delay_, [&] { return stopping_; });
    if (latest_) {
      // Taken before the purge starts: a request from now on asks for another.
      const std::int64_t now = *std::exchange(latest_, std::nullopt);
      lock.unlock();
      purge_(now);
      lock.lock();
    }
    if (stopping_) return;
  }
}

}  // namespace tessarune
