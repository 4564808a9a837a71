#pragma once
// The system clock seam: Unix time for records and messages, a steady clock for waits.
// Tests may install a clock of their own.

#include <chrono>
#include <cstdint>
#include <functional>

namespace tessarune {

// Unix milliseconds now; 0 when the system clock reads a time before 1970.
std::int64_t unix_millis_now();
// Whole Unix seconds now; 0 before 1970.
std::int64_t unix_seconds_now();

// Replaces the Unix clock while it lives (tests only); restores the previous one after.
class ScopedUnixClock {
 public:
  explicit ScopedUnixClock(std::function<std::int64_t()> millis);
  ~ScopedUnixClock();
  ScopedUnixClock(const ScopedUnixClock&) = delete;
  ScopedUnixClock& operator=(const ScopedUnixClock&) = delete;

 private:
  std::function<std::int64_t()> previous_;
};

}  // namespace tessarune
