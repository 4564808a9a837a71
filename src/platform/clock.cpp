/*
 * Reads Unix time through a replaceable function: unix_millis_now calls the installed clock if
 * there is one and the system clock otherwise, and unix_seconds_now is derived from it, so a test
 * clock drives both.
 */
#include "platform/clock.h"

#include <mutex>
#include <utility>

namespace tessarune {
namespace {

std::mutex clock_mutex;
std::function<std::int64_t()>& installed_clock() {
  static std::function<std::int64_t()> clock;
  return clock;
}

std::int64_t system_unix_millis() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return millis < 0 ? 0 : millis;
}

}  // namespace

std::int64_t unix_millis_now() {
  std::function<std::int64_t()> clock;
  {
    // Only the copy is made under the lock; the clock runs outside it and may take the mutex
    // itself.
    std::lock_guard lock(clock_mutex);
    clock = installed_clock();
  }
  return clock ? clock() : system_unix_millis();
}

// The division drops the fraction: 1999 ms gives 1.
std::int64_t unix_seconds_now() { return unix_millis_now() / 1000; }

ScopedUnixClock::ScopedUnixClock(std::function<std::int64_t()> millis) {
  std::lock_guard lock(clock_mutex);
  previous_ = std::exchange(installed_clock(), std::move(millis));
}

ScopedUnixClock::~ScopedUnixClock() {
  std::lock_guard lock(clock_mutex);
  installed_clock() = std::move(previous_);
}

}  // namespace tessarune
