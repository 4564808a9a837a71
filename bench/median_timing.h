#pragma once
// The timing the benchmarks report: the median of a number of rounds of one step.

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace tessarune::bench {

// The middle value of `values` (the upper one of the two middles for an even count).
inline double median_of(std::vector<double> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// The median of `rounds` timings of `op(round)`, in units of `Period` (std::micro:
// microseconds).
template <class Period, class Op>
double median_time(int rounds, Op&& op) {
  std::vector<double> timings;
  timings.reserve(static_cast<std::size_t>(rounds));
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    op(r);
    timings.push_back(std::chrono::duration<double, Period>(std::chrono::steady_clock::now() - start).count());
  }
  return median_of(std::move(timings));
}

// The median of `rounds` timings of `op`, in microseconds.
inline double median_us(int rounds, const std::function<void(int round)>& op) {
  return median_time<std::micro>(rounds, op);
}

// The median of `rounds` timings of `op`, in nanoseconds.
template <class Op>
double median_ns(int rounds, Op&& op) {
  return median_time<std::nano>(rounds, [&](int) { op(); });
}

}  // namespace tessarune::bench
