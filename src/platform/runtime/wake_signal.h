#pragma once
// A broadcast wake-up: a waiter takes a ticket before it tests its condition and then
// waits for the generation to move past the ticket, so no notification is missed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tessarune {

class WakeSignal {
 public:
  std::uint64_t ticket() {
    std::lock_guard lock(mutex_);
    return generation_;
  }

  void notify_all() {
    {
      std::lock_guard lock(mutex_);
      ++generation_;
    }
    changed_.notify_all();
  }

  // Waits until the generation moves past `ticket` or the deadline passes; answers
  // whether it moved.
  bool wait_until(std::uint64_t ticket, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return generation_ != ticket; });
  }

  void wait(std::uint64_t ticket) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return generation_ != ticket; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t generation_ = 0;
};

}  // namespace tessarune
