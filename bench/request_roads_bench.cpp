// The two request roads end to end through the real executor: "command" and
// "operation_dispatch" messages from the test Worker on 127.0.0.1 through a live
// bridge into the application state, and their answers back, each compared with a
// baseline measured batch by batch in the same run:
//
// - stat_file of one file, 8 calls in flight, inside a registered workspace (every
//   call appends a journal event) against outside any workspace: calls per second
//   and their ratio (inside over outside), on the command road and on the durable
//   road, with the median time of a bare fdatasync of 28 KiB overwritten in a file of
//   the same folder, measured between the batches: a reply inside a workspace waits
//   for its journal event's sync (one outside for none), so this tells how much of
//   the difference the machine's syncs may account for;
// - list_directory of a 500-entry folder, one call at a time, on the durable road
//   against the command road: the median time from sending the request to reading its
//   answer, and the difference (durable minus command), outside any workspace and
//   inside a registered one.
//
// Run: build/request_roads_bench (add --benchmark_filter=StatFile or =ListDirectory).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "batch_figures.h"
#include "harness/workspace/workspace_access.h"
#include "operations/request_fingerprint.h"
#include "support/live_device.h"
#include "support/temp_dir.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kEntriesInListedFolder = 500;

// Under the one Allowed Root: "inside" is a registered workspace, "outside" is not;
// each holds a file and a folder of 500 entries.
struct Folders {
  Folders() {
    root = fs::canonical(scratch.path());
    for (const char* place : {"inside", "outside"}) {
      fs::create_directories(root / place / "wide");
      std::ofstream(root / place / "file.txt") << "stat me\n";
      for (int i = 0; i < kEntriesInListedFolder; ++i)
        std::ofstream(root / place / "wide" / ("entry" + std::to_string(i) + ".txt")) << i;
    }
  }
  fs::path place(bool inside) const { return root / (inside ? "inside" : "outside"); }

  test::ScratchDir scratch;
  fs::path root;
};

// The device with the real executor, the folders' root as its one Allowed Root (the
// two read actions allowed) and "inside" registered as a workspace.
struct Bench {
  Bench()
      : device(default_executor_seam(), [this](AppState& state) {
          (void)state.data->run([&](AppStateData& data) {
            data.config.allowed_roots = {folders.root.string()};
            data.config.permissions.set_policy(Capability::stat_file, PermissionPolicy::allow);
            data.config.permissions.set_policy(Capability::list_directory, PermissionPolicy::allow);
          });
          registered = state.harness_db && with_db_register_workspace(*state.harness_db, folders.place(true).string(),
                                                                      std::nullopt, {folders.root.string()});
        }) {}

  Folders folders;
  bool registered = false;
  testing::LiveDevice device;
  std::size_t next_request = 0;
};

Bench& bench_device() {
  static Bench instance;
  return instance;
}

enum class Road { command, durable };

std::string request_text(Road road, const std::string& id, const std::string& action, const JsonValue& params) {
  if (road == Road::command) {
    return to_json_text(JsonValue{{"type", "command"}, {"request_id", id}, {"action", action}, {"params", params}});
  }
  return to_json_text(JsonValue{{"type", "operation_dispatch"},
                                {"protocol_version", 1},
                                {"operation_id", id},
                                {"request_id", "req-" + id},
                                {"action", action},
                                {"params", params},
                                {"created_at", 1},
                                {"request_fingerprint", compute_request_fingerprint(1, action, params)}});
}

// The request an answer ends, read from the text's fixed places: a "result" envelope
// ({"ok":..,"request_id":"<id>",...}) or an "operation_terminal".
std::string answered_request(Road road, const std::string& text) {
  static constexpr std::string_view kTerminalPrefix =
      R"({"type":"operation_terminal","protocol_version":1,"operation_id":")";
  static constexpr std::string_view kRequestId = R"("request_id":")";
  std::size_t start = 0;
  if (road == Road::durable) {
    if (!text.starts_with(kTerminalPrefix)) return "";
    start = kTerminalPrefix.size();
  } else {
    if (!text.ends_with(R"("type":"result"})")) return "";
    const std::size_t key = text.find(kRequestId);
    if (key == std::string::npos) return "";
    start = key + kRequestId.size();
  }
  return text.substr(start, text.find('"', start) - start);
}

using bench::Batch;
using bench::Figures;

// `count` calls of the action through the live device, `in_flight` at a time; none
// when an answer did not come or was no success.
std::optional<Batch> run_batch(Road road, const std::string& action, const JsonValue& params, std::size_t in_flight,
                               std::size_t count) {
  Bench& b = bench_device();
  testing::WorkerConnection& socket = *b.device.socket;
  Batch batch;
  std::size_t seen = socket.frames().size();
  std::map<std::string, Clock::time_point> sent_at;
  std::size_t sent = 0, finished = 0;
  auto send_one = [&] {
    const std::string id = "bench-" + std::to_string(b.next_request++);
    sent_at[id] = Clock::now();
    socket.send_text(request_text(road, id, action, params));
    ++sent;
  };
  const Clock::time_point start = Clock::now();
  while (sent < std::min(in_flight, count)) send_one();
  while (finished < count) {
    socket.wait_for_frame_count(seen + 1, 20s);
    std::vector<testing::WorkerFrame> frames = socket.frames_from(seen);
    if (frames.empty()) return std::nullopt;
    seen += frames.size();
    for (const testing::WorkerFrame& frame : frames) {
      auto found = sent_at.find(answered_request(road, frame.data));
      if (found == sent_at.end()) continue;
      if (frame.data.find(road == Road::durable ? R"("state":"completed")" : R"({"ok":true,)") == std::string::npos)
        return std::nullopt;
      batch.latencies_ms.push_back(
          std::chrono::duration<double, std::milli>(frame.received_at - found->second).count());
      sent_at.erase(found);
      ++finished;
      if (sent < count) send_one();
    }
  }
  batch.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return batch;
}

// `rounds` fdatasyncs, each of 28 KiB (a journal event's log pages) written over the
// start of a file in the data's folder, appended to `micros`.
void time_bare_syncs(const fs::path& folder, int rounds, std::vector<double>& micros) {
  const fs::path file = folder / "bare-sync.bin";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string pages(28 * 1024, 'x');
  for (int i = 0; i < rounds; ++i) {
    if (::pwrite(fd, pages.data(), pages.size(), 0) != static_cast<ssize_t>(pages.size())) break;
    const Clock::time_point start = Clock::now();
    if (::fdatasync(fd) != 0) break;
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  ::close(fd);
}

bool ready(benchmark::State& state) {
  if (!bench_device().device.socket) {
    state.SkipWithError("the bridge did not connect");
    return false;
  }
  if (!bench_device().registered) {
    state.SkipWithError("the workspace could not be registered");
    return false;
  }
  return true;
}

// stat_file, 8 in flight: each turn a batch outside any workspace (the baseline),
// then one inside the registered workspace.
void BM_StatFileEightInFlight(benchmark::State& state) {
  if (!ready(state)) return;
  const Road road = state.range(0) == 0 ? Road::command : Road::durable;
  constexpr std::size_t kInFlight = 8;
  constexpr std::size_t kCalls = 256;
  Figures inside, outside;
  std::vector<double> sync_micros;
  for (auto _ : state) {
    time_bare_syncs(bench_device().folders.root, 8, sync_micros);
    std::optional<Batch> baseline = run_batch(
        road, "stat_file", {{"path", (bench_device().folders.place(false) / "file.txt").string()}}, kInFlight, kCalls);
    std::optional<Batch> measured = run_batch(
        road, "stat_file", {{"path", (bench_device().folders.place(true) / "file.txt").string()}}, kInFlight, kCalls);
    if (!baseline || !measured) {
      state.SkipWithError("a call did not succeed");
      return;
    }
    state.SetIterationTime(measured->seconds);
    outside.add(*baseline);
    inside.add(*measured);
  }
  state.counters["inside_per_second"] = inside.per_second();
  state.counters["outside_per_second"] = outside.per_second();
  state.counters["inside_over_outside"] = inside.per_second() / std::max(outside.per_second(), 1e-9);
  std::ranges::sort(sync_micros);
  state.counters["bare_sync_us"] = sync_micros.empty() ? 0.0 : sync_micros[sync_micros.size() / 2];
}

// list_directory of 500 entries, one at a time: each turn a batch on the command road
// (the baseline), then one on the durable road, in the same folder.
void BM_ListDirectory500Roads(benchmark::State& state) {
  if (!ready(state)) return;
  const bool in_workspace = state.range(0) == 1;
  const JsonValue params = {{"path", (bench_device().folders.place(in_workspace) / "wide").string()},
                            {"limit", kEntriesInListedFolder}};
  constexpr std::size_t kCalls = 32;
  Figures command, durable;
  for (auto _ : state) {
    std::optional<Batch> baseline = run_batch(Road::command, "list_directory", params, 1, kCalls);
    std::optional<Batch> measured = run_batch(Road::durable, "list_directory", params, 1, kCalls);
    if (!baseline || !measured) {
      state.SkipWithError("a call did not succeed");
      return;
    }
    state.SetIterationTime(measured->seconds);
    command.add(*baseline);
    durable.add(*measured);
  }
  state.counters["command_median_ms"] = command.percentile(0.5);
  state.counters["durable_median_ms"] = durable.percentile(0.5);
  state.counters["durable_minus_command_ms"] = durable.percentile(0.5) - command.percentile(0.5);
}

BENCHMARK(BM_StatFileEightInFlight)
    ->ArgName("durable")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);
BENCHMARK(BM_ListDirectory500Roads)
    ->ArgName("in_workspace")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

}  // namespace
}  // namespace tessarune

BENCHMARK_MAIN();
