#pragma once
// The threads request tasks run on. A thread whose task has ended waits a while for
// the next one before it ends, so that a stream of requests does not make (and
// unmap) a thread for each: making one costs page faults and, in a process with many
// threads, a flush of every processor's address cache when its stack goes. Each task
// still has a thread of its own for as long as it runs.
//
// Whatever a task leaves in the thread's thread_local values stays for the next task
// on that thread: task-local values are set by scopes that restore them.

#include <chrono>
#include <cstddef>
#include <functional>

namespace tessarune {

class TaskThreads {
  struct Shared;

 public:
  // A thread left without work for `idle_limit` ends.
  explicit TaskThreads(std::chrono::milliseconds idle_limit);
  // The threads that are running wait out their idle limit and end on their own.
  ~TaskThreads();
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;

  // Runs `run` on a waiting thread, or on a new one; false (and `run` dropped
  // unrun) when none is waiting and no thread can be made, or once closed.
  bool start(std::function<void()> run);

  // From now on no task starts (for the application's quit); those started go on.
  void close();
  // Waits until every task started has ended and dropped what it held; answers
  // whether that happened before the time ran out.
  bool wait_until_no_tasks(std::chrono::milliseconds timeout);

  // Threads waiting for work now.
  std::size_t waiting() const;
  // Threads alive now, waiting or working.
  std::size_t alive() const;

 private:
  Shared* shared_;
};

// The process's threads for request tasks.
TaskThreads& request_task_threads();

}  // namespace tessarune
