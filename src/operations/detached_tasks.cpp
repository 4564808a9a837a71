/*
 * Bounds and counts tasks through a counter shared with their places. reserve() raises the count,
 * spawn() moves the place into the closure that runs the task, and the place's destruction lowers
 * the count and wakes wait_until_idle(). As the closure shares the counter and copies the frame, a
 * task can end after the group itself is gone.
 */
#include "operations/detached_tasks.h"

#include <utility>

#include "operations/task_threads.h"

namespace tessarune {
namespace {

bool start_on_task_thread(std::function<void()> run) { return request_task_threads().start(std::move(run)); }

}  // namespace

std::string too_many_requests_text(std::size_t limit) {
  return "TOO_MANY_REQUESTS: The device is already handling " + std::to_string(limit) +
         " requests from this connection";
}

void DetachedTasks::Counter::release() {
  {
    std::lock_guard lock(mutex);
    --running;
  }
  idle.notify_all();
}

DetachedTasks::Place::~Place() {
  // A place that was moved from has no counter, so one reservation is released once.
  if (counter_) counter_->release();
}

DetachedTasks::DetachedTasks(std::size_t limit, TaskFrame frame, ThreadStarter start_thread)
    : limit_(limit), frame_(std::move(frame)), start_thread_(std::move(start_thread)) {
  if (!start_thread_) start_thread_ = start_on_task_thread;
}

DetachedTasks::Place DetachedTasks::reserve() {
  std::lock_guard lock(counter_->mutex);
  // With a limit of 4, the fourth caller sees 3 and gets a place; the fifth sees 4 and gets an
  // empty one.
  if (counter_->running >= limit_) return Place();
  ++counter_->running;
  return Place(counter_);
}

bool DetachedTasks::spawn(Place place, std::function<void()> body, std::function<void()> ended) {
  if (!place) return false;
  auto task = std::make_shared<std::function<void()>>(std::move(body));
  // A place can only be moved, while std::function needs a copyable closure, hence the shared
  // pointer.
  auto held = std::make_shared<Place>(std::move(place));
  auto run = [task, held, frame = frame_, ended = std::move(ended)]() mutable {
    if (frame) {
      frame(*task);
    } else {
      (*task)();
    }
    *task = nullptr;  // what the task held goes before it counts as ended
    held.reset();
    if (ended) ended();
  };
  // When no thread starts, `run` is dropped with the place it holds.
  return start_thread_(std::move(run));
}

bool DetachedTasks::spawn(std::function<void()> body) { return spawn(reserve(), std::move(body)); }

bool DetachedTasks::wait_until_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(counter_->mutex);
  return counter_->idle.wait_for(lock, timeout, [&] { return counter_->running == 0; });
}

std::size_t DetachedTasks::running() const {
  std::lock_guard lock(counter_->mutex);
  return counter_->running;
}

}  // namespace tessarune
