#pragma once
// The counters of a benchmark measured against a baseline of the same run: the
// median time of the benchmark's loop, the baseline's, and their ratio.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "median_timing.h"

namespace tessarune::bench {

// The timing of each turn of the benchmark's loop over `op`, in nanoseconds.
template <class Op>
std::vector<double> time_each_turn(benchmark::State& state, Op&& op) {
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    op();
    times.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  return times;
}

// `times` are the loop's timings in nanoseconds; the counters are in microseconds.
inline void report_against_baseline(benchmark::State& state, std::vector<double> times, double baseline_ns,
                                    const std::string& baseline_name) {
  const double ns = median_of(std::move(times));
  state.counters["action_us"] = ns / 1000;
  state.counters[baseline_name + "_us"] = baseline_ns / 1000;
  state.counters["ratio"] = ns / baseline_ns;
}

}  // namespace tessarune::bench
