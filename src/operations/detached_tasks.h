#pragma once
// Request tasks run on threads of their own, detached: nobody joins them (the threads
// are kept for later tasks, see task_threads.h). The group
// counts the ones still running, so that whoever must wait until they have ended
// (an orderly shutdown, a test) can, and bounds how many may run at once, so that a
// flood of requests cannot make a thread each.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tessarune {

// How a request is refused when its task cannot start: the group is full, or no
// thread could be started.
inline constexpr std::string_view kTaskStartFailed = "TASK_START_FAILED: Could not start a task for the request";
std::string too_many_requests_text(std::size_t limit);

class DetachedTasks {
  struct Counter;

 public:
  // Runs one task's body; a group may install task-local values around it.
  using TaskFrame = std::function<void(const std::function<void()>& body)>;
  // Starts a thread running `run`; false when none can be started.
  using ThreadStarter = std::function<bool(std::function<void()> run)>;

  explicit DetachedTasks(std::size_t limit = std::numeric_limits<std::size_t>::max(), TaskFrame frame = {},
                         ThreadStarter start_thread = {});

  // A place for one more task, taken before the work that the task will finish
  // (so that a request is refused before anything of it is recorded).
  class Place {
   public:
    Place() = default;
    Place(Place&& other) noexcept : counter_(std::move(other.counter_)) {}
    Place& operator=(Place&&) = delete;
    ~Place();
    explicit operator bool() const { return counter_ != nullptr; }

   private:
    friend class DetachedTasks;
    explicit Place(std::shared_ptr<Counter> counter) : counter_(std::move(counter)) {}
    std::shared_ptr<Counter> counter_;
  };

  // Empty when `limit` tasks run (or have places) already.
  Place reserve();
  // Starts `body` in the place on a detached thread of its own; `ended`, when given,
  // runs on that thread once the task counts as ended (its place is free again). False
  // when no thread can be started: the body is dropped without running (never on the
  // caller's thread), `ended` with it, and the place is freed.
  bool spawn(Place place, std::function<void()> body, std::function<void()> ended = {});
  // reserve() and spawn(); false when either fails.
  bool spawn(std::function<void()> body);

  // Waits until every task has ended and dropped what it held; answers whether
  // that happened before the time ran out.
  bool wait_until_idle(std::chrono::milliseconds timeout);
  std::size_t running() const;
  std::size_t limit() const { return limit_; }

 private:
  struct Counter {
    mutable std::mutex mutex;
    std::condition_variable idle;
    std::size_t running = 0;  // tasks running or places held

    void release();
  };
  std::size_t limit_;
  TaskFrame frame_;
  ThreadStarter start_thread_;
  std::shared_ptr<Counter> counter_ = std::make_shared<Counter>();
};

}  // namespace tessarune
