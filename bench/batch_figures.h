#pragma once
// The figures of a benchmark that sends requests in batches: the time from sending
// each request to reading its answer, and the batches' time, gathered over many
// batches into calls per second, median and percentiles.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tessarune::bench {

struct Batch {
  std::vector<double> latencies_ms;
  double seconds = 0;
};

struct Figures {
  std::vector<double> latencies_ms;
  double seconds = 0;

  void add(const Batch& batch) {
    latencies_ms.insert(latencies_ms.end(), batch.latencies_ms.begin(), batch.latencies_ms.end());
    seconds += batch.seconds;
  }
  // The latency below which the share `p` (0.5: the median) of them lie.
  double percentile(double p) {
    if (latencies_ms.empty()) return 0.0;
    std::ranges::sort(latencies_ms);
    return latencies_ms[std::min(latencies_ms.size() - 1, static_cast<std::size_t>(p * latencies_ms.size()))];
  }
  double per_second() const { return seconds > 0 ? static_cast<double>(latencies_ms.size()) / seconds : 0.0; }
};

}  // namespace tessarune::bench
