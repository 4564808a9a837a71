#include "operations/detached_tasks.h"

#include <system_error>
#include <thread>
#include <utility>

namespace tessarune {

void DetachedTasks::spawn(std::function<void()> body) {
  {
    std::lock_guard lock(counter_->mutex);
    ++counter_->running;
  }
  auto task = std::make_shared<std::function<void()>>(std::move(body));
  auto run = [counter = counter_, task] {
    (*task)();
    *task = nullptr;  // what the task held goes before it counts as ended
    {
      std::lock_guard lock(counter->mutex);
      --counter->running;
    }
    counter->idle.notify_all();
  };
  try {
    std::thread(run).detach();
  } catch (const std::system_error&) {
    run();
  }
}

bool DetachedTasks::wait_until_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(counter_->mutex);
  return counter_->idle.wait_for(lock, timeout, [&] { return counter_->running == 0; });
}

std::size_t DetachedTasks::running() const {
  std::lock_guard lock(counter_->mutex);
  return counter_->running;
}

}  // namespace tessarune
