#include "operations/task_threads.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace tessarune {

struct TaskThreads::Shared {
  explicit Shared(std::chrono::milliseconds limit) : idle_limit(limit) {}

  const std::chrono::milliseconds idle_limit;
  mutable std::mutex mutex;
  std::condition_variable work_ready;
  std::deque<std::function<void()>> pending;
  std::size_t waiting = 0;
  std::size_t alive = 0;
  std::size_t unfinished = 0;  // tasks started and not yet ended, pending ones included
  std::condition_variable all_ended;
  bool closed = false;
  bool owner_gone = false;

  // The body of every thread: its first task, then whatever comes before it has
  // waited `idle_limit` with nothing to do. The last thread to end after the owner
  // has gone frees the shared state.
  static void serve(Shared* shared, std::function<void()> first) {
    std::function<void()> next = std::move(first);
    for (;;) {
      next();
      next = nullptr;  // what the task held goes before the thread waits
      std::unique_lock lock(shared->mutex);
      if (--shared->unfinished == 0) shared->all_ended.notify_all();
      ++shared->waiting;
      const bool got_work = shared->work_ready.wait_for(lock, shared->idle_limit,
                                                        [&] { return !shared->pending.empty(); });
      --shared->waiting;
      if (!got_work) {
        const bool last = --shared->alive == 0 && shared->owner_gone;
        lock.unlock();
        if (last) delete shared;
        return;
      }
      next = std::move(shared->pending.front());
      shared->pending.pop_front();
    }
  }
};

TaskThreads::TaskThreads(std::chrono::milliseconds idle_limit) : shared_(new Shared(idle_limit)) {}

TaskThreads::~TaskThreads() {
  bool unused = false;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->owner_gone = true;
    unused = shared_->alive == 0;
  }
  if (unused) delete shared_;
}

bool TaskThreads::start(std::function<void()> run) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return false;
    ++shared_->unfinished;
    // Each waiting thread takes one task; a task beyond them gets a thread of its own.
    if (shared_->waiting > shared_->pending.size()) {
      shared_->pending.push_back(std::move(run));
      shared_->work_ready.notify_one();
      return true;
    }
    ++shared_->alive;
  }
  try {
    std::thread(&Shared::serve, shared_, std::move(run)).detach();
    return true;
  } catch (const std::system_error&) {
    std::lock_guard lock(shared_->mutex);
    --shared_->alive;
    if (--shared_->unfinished == 0) shared_->all_ended.notify_all();
    return false;
  }
}

void TaskThreads::close() {
  std::lock_guard lock(shared_->mutex);
  shared_->closed = true;
}

bool TaskThreads::wait_until_no_tasks(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  return shared_->all_ended.wait_for(lock, timeout, [&] { return shared_->unfinished == 0; });
}

std::size_t TaskThreads::waiting() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->waiting;
}

std::size_t TaskThreads::alive() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->alive;
}

TaskThreads& request_task_threads() {
  // Never destroyed: threads may still wait on it while the process exits.
  static TaskThreads* threads = new TaskThreads(std::chrono::seconds(5));
  return *threads;
}

}  // namespace tessarune
