/*
 * Lists this process's threads from /proc/self/task and tells whether one is blocked in a
 * condition wait. The waiting functions poll about once a millisecond, reading the thread's
 * "syscall" file afresh each time and matching its futex operation. Nothing is remembered between
 * calls: callers bring the thread ids, from current_thread_id or from the difference between two
 * listings. A thread whose folder has gone counts as ended.
 */
#include "support/thread_probe.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace tessarune::testing {
namespace {

constexpr long kFutexCommandMask = 0x7f;  // without FUTEX_PRIVATE_FLAG and FUTEX_CLOCK_REALTIME
constexpr long kFutexWaitBitset = 9;

std::filesystem::path task_folder(pid_t thread) { return "/proc/self/task/" + std::to_string(thread); }

// The system call a sleeping thread is in, from its "syscall" file: the number, the
// futex operation (second argument) and its time-out (fourth); none while it runs.
struct SleepingCall {
  long number = -1;
  unsigned long arguments[4] = {};
};

// The line looks like "202 0x7f10 0x189 0x0 0x7ffe ...": a decimal call number, then arguments in
// hexadecimal, of which the first four are kept.
bool read_sleeping_call(pid_t thread, SleepingCall& call) {
  std::ifstream file(task_folder(thread) / "syscall");
  std::string line;
  if (!std::getline(file, line)) return false;
  std::istringstream fields(line);
  std::string number;
  if (!(fields >> number) || number == "running") return false;
  call.number = std::stol(number);
  for (unsigned long& argument : call.arguments) {
    std::string text;
    // A thread blocked outside a system call shows -1 and only two more values, so it fails here.
    if (!(fields >> text)) return false;
    argument = std::stoul(text, nullptr, 16);
  }
  return true;
}

bool sleeps_on_condition(pid_t thread, ConditionWait kind) {
  SleepingCall call;
  if (!read_sleeping_call(thread, call) || call.number != SYS_futex) return false;
  // 0x189, a bit-set wait with both flags, masks to 9 and matches; the plain wait of a mutex masks
  // to 0 and does not.
  if ((call.arguments[1] & kFutexCommandMask) != kFutexWaitBitset) return false;
  // The fourth argument points to the time-out and is null for a wait without one.
  return kind == ConditionWait::any || call.arguments[3] != 0;
}

template <class Done>
bool poll_until(std::chrono::milliseconds timeout, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Asked before the clock is read, so even a zero time-out gets one check.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

pid_t current_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

std::set<pid_t> thread_ids() {
  std::set<pid_t> ids;
  std::error_code ignored;
  // With the error code, a folder that cannot be opened gives an empty set instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ignored))
    ids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  return ids;
}

std::set<pid_t> threads_started_since(const std::set<pid_t>& before) {
  std::set<pid_t> started;
  for (pid_t id : thread_ids())
    if (!before.contains(id)) started.insert(id);
  return started;
}

bool wait_until_thread_sleeps_on_condition(pid_t thread, ConditionWait kind, std::chrono::milliseconds timeout) {
  return wait_until_one_sleeps_on_condition({thread}, kind, timeout);
}

bool wait_until_one_sleeps_on_condition(const std::set<pid_t>& threads, ConditionWait kind,
                                        std::chrono::milliseconds timeout) {
  // Lets the poll stop early once no thread is left, and then turns that stop into false. An empty
  // set therefore answers false at once.
  bool all_ended = false;
  const bool sleeping = poll_until(timeout, [&] {
    all_ended = true;
    for (pid_t thread : threads) {
      if (!std::filesystem::exists(task_folder(thread))) continue;
      all_ended = false;
      if (sleeps_on_condition(thread, kind)) return true;
    }
    return all_ended;
  });
  return sleeping && !all_ended;
}

bool wait_until_thread_ends(pid_t thread, std::chrono::milliseconds timeout) {
  return poll_until(timeout, [&] { return !std::filesystem::exists(task_folder(thread)); });
}

}  // namespace tessarune::testing
