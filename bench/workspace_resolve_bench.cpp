// Resolving a registered workspace whose repository has 20,000 commits and 20,000
// files, and how long the harness database lock is held meanwhile: the wrappers
// read the repository outside the lock, against a baseline run of the same
// resolution with the lock held throughout. A probe thread takes the lock over and
// over and records the longest wait, which is the longest hold it met.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "checked.h"
#include "harness/db_lock.h"
#include "harness/db_open.h"
#include "harness/workspace/workspace_access.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace tessarune {
namespace {

using bench::checked;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 20'000;
constexpr int kCommits = 20'000;

struct Repository {
  test::ScratchDir scratch;
  HarnessDb db;
  std::string workspace_id;
  std::vector<std::string> roots;

  Repository() {
    const fs::path root = scratch / "work";
    test::GitFixture repo(root / "big");
    for (int i = 0; i < kFiles; ++i)
      repo.write("src/d" + std::to_string(i / 200) + "/f" + std::to_string(i) + ".txt", std::to_string(i));
    repo.commit_all("files");
    repo.commit_chain(kCommits - 1);
    db = checked(open_harness_db(scratch / "data" / "harness.db"));
    roots = {root.string()};
    workspace_id = checked(with_db_register_workspace(db, (root / "big").string(), std::nullopt, roots)).workspace_id;
  }
};

Repository& repository() {
  static Repository made;
  return made;
}

// The longest wait for the lock while `work` runs, in milliseconds.
template <class Work>
double longest_lock_wait_ms(const HarnessDb& db, Work&& work) {
  std::atomic<bool> done = false;
  double longest = 0;
  std::thread probe([&] {
    while (!done.load()) {
      const auto asked = Clock::now();
      (void)with_harness_db(db, [](SqliteConnection&) -> Result<void> { return {}; });
      longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  work();
  done = true;
  probe.join();
  return longest;
}

void BM_ResolveLargeRepository(benchmark::State& state) {
  Repository& repo = repository();
  double split_ms = 0, baseline_ms = 0, split_wait = 0, baseline_wait = 0;
  bool baseline_first = true;
  for (auto _ : state) {
    auto baseline = [&] {
      const auto started = Clock::now();
      baseline_wait = std::max(baseline_wait, longest_lock_wait_ms(repo.db, [&] {
        checked(with_harness_db(repo.db, [&](SqliteConnection& connection) {
          return resolve_workspace(connection, repo.workspace_id, repo.roots);
        }));
      }));
      baseline_ms += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    };
    auto split = [&] {
      const auto started = Clock::now();
      split_wait = std::max(split_wait, longest_lock_wait_ms(repo.db, [&] {
        checked(with_db_resolve_workspace(repo.db, repo.workspace_id, repo.roots));
      }));
      split_ms += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    };
    // Each goes first in every other round, so neither always finds the caches warm.
    if (baseline_first) {
      baseline();
      split();
    } else {
      split();
      baseline();
    }
    baseline_first = !baseline_first;
  }
  const double rounds = static_cast<double>(state.iterations());
  state.counters["resolve_ms"] = split_ms / rounds;
  state.counters["baseline_resolve_ms"] = baseline_ms / rounds;
  state.counters["lock_wait_max_ms"] = split_wait;
  state.counters["baseline_lock_wait_max_ms"] = baseline_wait;
  state.counters["lock_wait_ratio"] = baseline_wait > 0 ? split_wait / baseline_wait : 0;
  state.counters["resolve_time_ratio"] = baseline_ms > 0 ? split_ms / baseline_ms : 0;
}

BENCHMARK(BM_ResolveLargeRepository)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

}  // namespace
}  // namespace tessarune

BENCHMARK_MAIN();
