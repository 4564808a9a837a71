#pragma once
// The timing the benchmarks report: the median of a number of rounds of one step.

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace tessarune::bench {

// The median of `rounds` timings of `op`, in microseconds.
inline double median_us(int rounds, const std::function<void(int round)>& op) {
  std::vector<double> timings;
  timings.reserve(static_cast<std::size_t>(rounds));
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    op(r);
    timings.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::nth_element(timings.begin(), timings.begin() + rounds / 2, timings.end());
  return timings[static_cast<std::size_t>(rounds / 2)];
}

}  // namespace tessarune::bench
