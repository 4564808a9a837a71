#pragma once
// A benchmark of the same steps on a small and on a large subject (a journal, a
// store): the small one, measured in the same run, is the baseline.

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "median_timing.h"

namespace tessarune::bench {

template <class Subject>
struct SizedStep {
  const char* name;
  std::function<void(Subject&, int round)> op;
};

struct Sizes {
  int small = 0;
  int large = 0;
  const char* subjects;  // what is filled, as "journals"
  const char* items;     // what it is filled with, as "events"
};

// 1000000 as "1,000,000".
inline std::string with_thousands(int count) {
  std::string digits = std::to_string(count);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
  return digits;
}

// Fills a Subject(sizes.small) and a Subject(sizes.large), then prints for each step
// the median of `rounds` runs on each and their ratio.
template <class Subject>
void compare_sizes(const Sizes& sizes, int rounds, const std::vector<SizedStep<Subject>>& steps) {
  const std::string small = with_thousands(sizes.small), large = with_thousands(sizes.large);
  std::printf("filling %s of %s and %s %s...\n", sizes.subjects, small.c_str(), large.c_str(), sizes.items);
  Subject small_subject(sizes.small);
  const auto fill_start = std::chrono::steady_clock::now();
  Subject large_subject(sizes.large);
  std::printf("filled %s %s in %.1f s\n\n", large.c_str(), sizes.items,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - fill_start).count());
  const std::string title = "median of " + std::to_string(rounds) + " rounds";
  std::printf("%-40s %14s %14s %8s\n", title.c_str(), (small + " (us)").c_str(), (large + " (us)").c_str(), "ratio");
  for (const SizedStep<Subject>& step : steps) {
    const double base = median_us(rounds, [&](int r) { step.op(small_subject, r); });
    const double big = median_us(rounds, [&](int r) { step.op(large_subject, r); });
    std::printf("%-40s %14.1f %14.1f %8.2f\n", step.name, base, big, big / base);
  }
}

}  // namespace tessarune::bench
