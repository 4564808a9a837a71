// The cost of one committed file change through the executor (check, preview,
// snapshot, atomic write, commit into the history, the page update), with an empty
// history and with a full one of 50 entries, next to the bare atomic write of the
// same content measured in the same run; the "bridge-state" page update that each
// change sends, next to serialising the same state without its history; and the
// preview of two unrelated 1 MB texts, next to one pass over both that splits them
// into lines.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "baseline_counters.h"
#include "mutation/diff_preview.h"
#include "mutation/file_write.h"
#include "mutation/history_index.h"
#include "mutation/mutation_target.h"
#include "operations/executor.h"
#include "page_events/bridge_page_events.h"
#include "state/app_state_operations.h"
#include "state/create_app_state.h"
#include "support/memory_credential_store.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

// Counts the events and their bytes; the page's own work is not the program's.
class CountingPage final : public PageEvents {
 public:
  void emit(std::string_view, std::string payload) override { bytes += payload.size(); }
  std::size_t bytes = 0;
};

struct Device {
  Device() {
    state = create_app_state(std::make_shared<test::MemoryCredentialStore>());
    operations = operations_context(state);
    root = fs::canonical(scratch.path());
    (void)state.data->run([&](AppStateData& data) {
      data.config.allowed_roots = {root.string()};
      data.config.permissions.set_policy(Capability::write_file, PermissionPolicy::allow);
    });
  }
  JsonValue call(const std::string& action, const JsonValue& params) {
    return execute_action(page, operations, "req-bench", action, std::nullopt, params);
  }
  void clear_history() {
    for (const auto& entry : fs::directory_iterator(*state.history_dir)) fs::remove(entry.path());
    (void)save_history_index(*state.history_dir, {});
  }

  test::ScopedUserFolders folders;
  test::ScratchDir scratch;
  fs::path root;
  AppState state;
  OperationsContext operations;
  std::shared_ptr<CountingPage> page = std::make_shared<CountingPage>();
};

Device& device() {
  static Device instance;
  return instance;
}

std::string text_of(std::size_t lines, char seed) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) text += std::string(1, seed) + " line " + std::to_string(i * 7919 % 100003) + "\n";
  return text;
}

// One committed write_file of a 4 KB text, the history holding `entries` changes.
void committed_change(benchmark::State& state, int entries) {
  Device& d = device();
  d.clear_history();
  const fs::path file = d.root / "changed.md";
  const std::string contents[2] = {text_of(200, 'a'), text_of(200, 'b')};
  (void)write_file_atomic(file, contents[0]);
  int turn = 1;
  auto write_once = [&] {
    JsonValue envelope = d.call("write_file", {{"path", file.string()}, {"content", contents[turn]}});
    turn = 1 - turn;
    return envelope;
  };
  for (int i = 0; i < entries; ++i) {
    if (!write_once().value("ok", false)) {
      state.SkipWithError("the history could not be filled");
      return;
    }
  }
  const std::size_t page_bytes_before = d.page->bytes;
  std::vector<double> times = bench::time_each_turn(state, [&] { benchmark::DoNotOptimize(write_once()); });
  state.counters["history_entries"] = static_cast<double>(load_history_index(*d.state.history_dir).size());
  state.counters["page_bytes_per_change"] =
      static_cast<double>(d.page->bytes - page_bytes_before) / static_cast<double>(times.size());
  const fs::path bare = d.root / "bare.md";
  const double baseline_ns = bench::median_ns(static_cast<int>(std::clamp<std::size_t>(times.size(), 5, 200)), [&] {
    (void)write_file_atomic(bare, contents[turn]);
    turn = 1 - turn;
  });
  bench::report_against_baseline(state, std::move(times), baseline_ns, "bare_atomic_write");
}

void BM_CommittedChangeEmptyHistory(benchmark::State& state) { committed_change(state, 0); }
void BM_CommittedChangeFullHistory(benchmark::State& state) { committed_change(state, 50); }

// The "bridge-state" a change sends, with a full history, next to the same state
// without it.
void BM_PageUpdateWithFullHistory(benchmark::State& state) {
  Device& d = device();
  BridgeState full = snapshot_app_state(d.state);
  if (full.change_history.size() < 50) {
    committed_change(state, 50);
    return;
  }
  BridgeState bare = full;
  bare.change_history.clear();
  std::vector<double> times =
      bench::time_each_turn(state, [&] { emit_bridge_state(*d.page, snapshot_app_state(d.state)); });
  const double baseline_ns = bench::median_ns(200, [&] { emit_bridge_state(*d.page, bare); });
  bench::report_against_baseline(state, std::move(times), baseline_ns, "state_without_history");
}

// Whole lines of text_of's form up to exactly `bytes` bytes, the last line cut
// short to fit (the largest content a mutation accepts is 1,000,000 bytes).
std::string text_of_size(std::size_t bytes, char seed) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i)
    text += std::string(1, seed) + " line " + std::to_string(i * 7919 % 100003) + "\n";
  text.resize(bytes);
  text.back() = '\n';
  return text;
}

void BM_PreviewOfTwoUnrelatedMegabytes(benchmark::State& state) {
  const std::string old_text = text_of_size(kMutationSizeLimit, 'o');
  const std::string new_text = text_of_size(kMutationSizeLimit, 'n');
  std::vector<double> times =
      bench::time_each_turn(state, [&] { benchmark::DoNotOptimize(build_diff_preview(old_text, new_text)); });
  state.counters["old_bytes"] = static_cast<double>(old_text.size());
  state.counters["new_bytes"] = static_cast<double>(new_text.size());
  const double baseline_ns = bench::median_ns(20, [&] {
    std::vector<std::string_view> lines;
    for (const std::string* text : {&old_text, &new_text}) {
      std::string_view rest(*text);
      for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1))
        lines.push_back(rest.substr(0, end));
    }
    benchmark::DoNotOptimize(lines);
  });
  bench::report_against_baseline(state, std::move(times), baseline_ns, "line_split");
}

BENCHMARK(BM_CommittedChangeEmptyHistory)->Iterations(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommittedChangeFullHistory)->Iterations(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageUpdateWithFullHistory)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreviewOfTwoUnrelatedMegabytes)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessarune

BENCHMARK_MAIN();
