// The operations store on a real harness.db: 10,000 operations created and
// finished, alone and along the whole road an operation takes (created, queued,
// running, finished, then the purge that follows every finish).

#include <benchmark/benchmark.h>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "harness/db_open.h"
#include "harness/harness_test_support.h"
#include "operations/operation_store.h"

namespace tessarune {
namespace {

constexpr int kOperations = 10'000;

// The id must follow the same formula as the one in run(), which finds the operation again by it.
// Operation 5 is "op-5", created at 1,005 and finished at 2,005.
NewOperation operation(int i) {
  const std::string id = "op-" + std::to_string(i);
  return NewOperation{.operation_id = id,
                      .request_id = "req-" + std::to_string(i),
                      .device_id = "device-1",
                      .action = "read_file",
                      .request_fingerprint = std::string(64, 'a'),
                      .created_at = 1'000 + i};
}

// A failed step throws instead of being timed as if it had done its work.
template <class T>
void check(const Result<T>& result) {
  if (!result) throw std::runtime_error(result.error());
}

// Without whole_road an operation goes straight from created to finished, with no transitions and
// no purge, so the difference between the two benchmarks is the cost of those extra steps.
void run(benchmark::State& state, bool whole_road) {
  // Each round starts on a fresh file; the previous one is removed while the timer is paused.
  std::optional<OperationStore> store;
  std::optional<test::TempDir> dir;
  for (auto _ : state) {
    state.PauseTiming();
    // The old store is destroyed before dir.emplace() destroys the folder holding its database.
    store.reset();
    dir.emplace();
    auto connection = open_operations_db(dir->file("harness.db"));
    // Must come before the dereference below, which needs a connection that opened.
    check(connection);
    store.emplace(*connection);
    state.ResumeTiming();
    for (int i = 0; i < kOperations; ++i) {
      const std::string id = "op-" + std::to_string(i);
      // A made-up clock that advances by one per operation, so the stored times are the same in
      // every run.
      const std::int64_t now = 2'000 + i;
      check(store->create_operation(operation(i)));
      if (whole_road) {
        // Each transition names the state it expects and the next one, so these two calls must
        // stay in this order, after the create and before the finish.
        check(store->transition_operation(id, OperationState::created, OperationState::queued, now));
        check(store->transition_operation(id, OperationState::queued, OperationState::running, now));
      }
      check(store->finish_operation(
          id,
          OperationFinish{.state = OperationState::completed,
                          .side_effect_state = SideEffectState::none,
                          .completed_at = now,
                          .result_snapshot_json = std::string(R"({"ok":true,"result":{"content":"hello"}})")},
          now));
      // Runs inside the loop, so each round pays for 10,000 purges, against a table that still
      // holds whatever earlier purges kept.
      if (whole_road) check(store->purge_operations(now));
    }
  }
  // kIsRate divides the total by the measured time, which leaves out the paused setup. Two rounds
  // make 20,000 operations; over 4 seconds that reports 5,000 per second.
  state.counters["operations_per_second"] =
      benchmark::Counter(static_cast<double>(kOperations) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_CreateAndFinish10k(benchmark::State& state) { run(state, false); }
void BM_WholeRoad10k(benchmark::State& state) { run(state, true); }

// The count is fixed at two rounds because each is long, instead of letting the library choose
// one. Real time is used because waiting for the disk does not show in CPU time.
BENCHMARK(BM_CreateAndFinish10k)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_WholeRoad10k)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
}  // namespace tessarune

BENCHMARK_MAIN();
