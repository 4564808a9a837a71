#pragma once
// Request tasks run on threads of their own, detached: nobody joins them. The group
// counts the ones still running, so that whoever must wait until they have ended
// (an orderly shutdown, a test) can.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace tessarune {

class DetachedTasks {
 public:
  // Starts `body` on a new detached thread. A thread that cannot be started runs
  // the body on the calling thread instead, so no request is lost.
  void spawn(std::function<void()> body);

  // Waits until every task has ended and dropped what it held; answers whether
  // that happened before the time ran out.
  bool wait_until_idle(std::chrono::milliseconds timeout);
  std::size_t running() const;

 private:
  struct Counter {
    mutable std::mutex mutex;
    std::condition_variable idle;
    std::size_t running = 0;
  };
  std::shared_ptr<Counter> counter_ = std::make_shared<Counter>();
};


}  // namespace tessarune
