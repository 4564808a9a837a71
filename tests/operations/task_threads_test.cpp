// Threads for request tasks are kept for later tasks, yet every task runs at once on
// a thread of its own, and a thread left idle ends.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "operations/task_threads.h"
#include "support/thread_probe.h"

namespace tessarune::test {
namespace {

using namespace std::chrono_literals;

// Polls `done` for up to ten seconds.
template <class Done>
bool eventually(Done done) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

TEST(TaskThreads, AnEndedTaskLeavesItsThreadForTheNext) {
  TaskThreads threads(10s);
  std::mutex mutex;
  std::set<std::thread::id> used;
  std::atomic<int> ran{0};
  for (int task = 0; task < 5; ++task) {
    ASSERT_TRUE(threads.start([&] {
      std::lock_guard lock(mutex);
      used.insert(std::this_thread::get_id());
      ++ran;
    }));
    // Ran, and its thread waits again.
    ASSERT_TRUE(eventually([&] { return ran.load() == task + 1 && threads.waiting() == 1; }));
  }
  EXPECT_EQ(used.size(), 1u);
  EXPECT_EQ(threads.alive(), 1u);
  EXPECT_EQ(used.count(std::this_thread::get_id()), 0u);
}

TEST(TaskThreads, TasksBeyondTheWaitingThreadsEachGetOneOfTheirOwn) {
  TaskThreads threads(10s);
  // Two threads wait: then eight tasks, each held until all eight run at once.
  std::latch two_started(2), two_go(1);
  for (int task = 0; task < 2; ++task)
    ASSERT_TRUE(threads.start([&] {
      two_started.count_down();
      two_go.wait();
    }));
  two_started.wait();
  two_go.count_down();
  ASSERT_TRUE(eventually([&] { return threads.waiting() == 2; }));

  std::latch all_running(8);
  std::mutex mutex;
  std::set<std::thread::id> used;
  for (int task = 0; task < 8; ++task) {
    ASSERT_TRUE(threads.start([&] {
      {
        std::lock_guard lock(mutex);
        used.insert(std::this_thread::get_id());
      }
      all_running.arrive_and_wait();
    }));
  }
  ASSERT_TRUE(all_running.try_wait() || eventually([&] { return all_running.try_wait(); }));
  EXPECT_EQ(used.size(), 8u);
  EXPECT_TRUE(eventually([&] { return threads.waiting() == 8; }));
  EXPECT_EQ(threads.alive(), 8u);
}

TEST(TaskThreads, AThreadLeftIdleEndsAndWhatItsTaskHeldGoesFirst) {
  TaskThreads threads(20ms);
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  ASSERT_TRUE(threads.start([held = std::move(held)] {}));
  EXPECT_TRUE(eventually([&] { return watch.expired(); }));
  EXPECT_TRUE(eventually([&] { return threads.alive() == 0; }));
  // A task after that makes a thread anew.
  std::atomic<bool> ran{false};
  ASSERT_TRUE(threads.start([&] { ran = true; }));
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(TaskThreads, OnceClosedNoTaskStartsAndTheRunningOnesCanBeAwaited) {
  TaskThreads threads(10s);
  std::latch started(3), go(1);
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  // One task on a new thread, one on a waiting thread.
  ASSERT_TRUE(threads.start([&] { started.count_down(); }));
  ASSERT_TRUE(eventually([&] { return threads.waiting() == 1; }));
  for (int task = 0; task < 2; ++task)
    ASSERT_TRUE(threads.start([&, held = task == 0 ? held : nullptr] {
      started.count_down();
      go.wait();
    }));
  held.reset();
  started.wait();
  threads.close();
  std::atomic<bool> ran{false};
  EXPECT_FALSE(threads.start([&] { ran = true; }));
  EXPECT_FALSE(threads.wait_until_no_tasks(10ms));
  go.count_down();
  // Ended, and what the tasks held is gone.
  EXPECT_TRUE(threads.wait_until_no_tasks(10s));
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(ran.load());
}

TEST(TaskThreads, ThreadsOutliveTheirOwnerSafely) {
  std::atomic<int> ran{0};
  std::mutex mutex;
  std::set<pid_t> used;
  {
    TaskThreads threads(30ms);
    for (int task = 0; task < 3; ++task) {
      ASSERT_TRUE(threads.start([&] {
        std::lock_guard lock(mutex);
        used.insert(testing::current_thread_id());
        ++ran;
      }));
    }
    ASSERT_TRUE(eventually([&] { return ran.load() == 3; }));
  }
  // The waiting threads end by themselves after the owner has gone (the sanitizers
  // see any use of what it freed): each one has, before the test ends.
  std::lock_guard lock(mutex);
  for (pid_t thread : used) EXPECT_TRUE(testing::wait_until_thread_ends(thread)) << "thread " << thread;
  EXPECT_EQ(ran.load(), 3) << "a task ran again as its thread ended";
}

}  // namespace
}  // namespace tessarune::test
