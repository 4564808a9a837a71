#pragma once
// A broadcast wake-up: a waiter takes a ticket before it tests its condition and then
// waits for the generation to move past the ticket, so no notification is missed.
// A watch lets a waiter that sleeps in the operating system (in poll, say) be woken
// by a function of its own instead.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace tessarune {

class WakeSignal {
 public:
  // Calls its function after every notification while it lives, on the notifying
  // thread. Dropping it waits for a call in flight. The function must be quick and
  // must not touch the signal.
  class Watch {
   public:
    Watch(WakeSignal& signal, int id) : signal_(&signal), id_(id) {}
    Watch(Watch&& other) noexcept : signal_(std::exchange(other.signal_, nullptr)), id_(other.id_) {}
    Watch& operator=(Watch&&) = delete;
    ~Watch() {
      if (signal_ == nullptr) return;
      std::lock_guard lock(signal_->watchers_mutex_);
      signal_->watchers_.erase(id_);
    }

   private:
    WakeSignal* signal_;
    int id_;
  };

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
    std::lock_guard lock(watchers_mutex_);
    for (auto& [id, watcher] : watchers_) watcher();
  }

  // The signal must outlive the watch.
  [[nodiscard]] Watch watch(std::function<void()> on_notify) {
    std::lock_guard lock(watchers_mutex_);
    const int id = next_watcher_++;
    watchers_.emplace(id, std::move(on_notify));
    return Watch(*this, id);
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
  std::mutex watchers_mutex_;
  int next_watcher_ = 0;
  std::map<int, std::function<void()>> watchers_;
};

}  // namespace tessarune
