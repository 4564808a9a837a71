#pragma once
// What another thread of this process is doing, read from /proc, for tests that must
// show that something does not happen: first wait until the thread that would do it
// sleeps in its wait (so it has looked and found it must wait), then check.

#include <sys/types.h>

#include <chrono>
#include <set>

namespace tessarune::testing {

// The kernel's id of the calling thread (what /proc/self/task lists).
pid_t current_thread_id();
// The ids of every thread of this process now (a thread started meanwhile is the one
// not in an earlier list).
std::set<pid_t> thread_ids();
// The threads that are not in `before`: those started since (a sanitizer may have
// started one of its own among them).
std::set<pid_t> threads_started_since(const std::set<pid_t>& before);

enum class ConditionWait {
  any,            // timed or not
  with_deadline,  // wait_until / wait_for
};

// Waits until the thread sleeps in a condition variable's wait (or a future's): a
// futex wait on a bit set, which is how the C library waits for a condition and
// never how it waits for a mutex. False after `timeout`, or when the thread has ended.
bool wait_until_thread_sleeps_on_condition(pid_t thread, ConditionWait kind = ConditionWait::any,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(20));
// The same for whichever of the threads sleeps so first.
bool wait_until_one_sleeps_on_condition(const std::set<pid_t>& threads, ConditionWait kind = ConditionWait::any,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Waits until the thread has ended; false after `timeout`.
bool wait_until_thread_ends(pid_t thread, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace tessarune::testing
