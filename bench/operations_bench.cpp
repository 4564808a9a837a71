// Durable operations end to end: "operation_dispatch" messages from the test Worker
// on 127.0.0.1 through a live bridge into the application state's coordinator (a
// real operations store in a scratch folder), the action, and "operation_terminal"
// back to the Worker. Kept at 1, 4 and 16 operations in flight: operations per
// second, and the median and 99th percentile of the time from sending the dispatch
// to reading its terminal message.
//
// get_device_info runs through the real executor and is measured, batch by batch in
// the same run, against a bare SQLite program that does the least durable work the
// same operations need (bench/bare_durable_operations.h); the ratios compare the two.
// get_device_info claims the device's workspace exclusively, so its operations run
// one after another whatever is in flight; read_file of distinct files (answered at
// once behind the executor seam) shows the admission of up to four at once.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <thread>

#include "bare_durable_operations.h"
#include "batch_figures.h"
#include "bridge/bridge_supervisor.h"
#include "operations/executor/result_envelope.h"
#include "operations/operations_context.h"
#include "operations/request_fingerprint.h"
#include "permissions/approval_context.h"
#include "state/app_state_bridge_host.h"
#include "state/create_app_state.h"
#include "support/memory_credential_store.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_worker.h"

namespace tessarune {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Allowed at once: the operation's begin hook runs (as the decision engine runs it)
// and the action answers.
ExecutorSeam immediate_seam() {
  ExecutorSeam seam = default_executor_seam();
  seam.run_action = [](const PageEventsHandle&, const OperationsContext&, const std::string& request_id,
                       const std::string& action, const std::optional<std::string>&, const std::optional<JsonValue>&) {
    if (std::optional<OperationApprovalContext> context = current_approval_context()) {
      if (Result<void> begun = context->lifecycle_check(); !begun) return error_envelope(request_id, begun.error());
    }
    return JsonValue{{"type", "result"}, {"request_id", request_id}, {"ok", true}, {"result", {{"action", action}}}};
  };
  return seam;
}

struct LiveDevice {
  explicit LiveDevice(ExecutorSeam seam) {
    state = create_app_state(std::make_shared<test::MemoryCredentialStore>());
    (void)update_worker_settings(state, worker.url(), "bench");
    host = std::make_shared<AppStateBridgeHost>(state, std::make_shared<NoPageEvents>(), std::move(seam));
    Result<BridgeConnection> connection = begin_connecting(state);
    bridge = spawn_bridge(std::make_shared<NoPageEvents>(), host, "bench-token", std::move(*connection));
    socket = worker.wait_for_connection();
  }
  ~LiveDevice() {
    request_disconnect(state);
    bridge.join();
    host->tasks().wait_until_idle(30s);
  }

  test::ScopedUserFolders folders;
  testing::TestWorker worker;
  AppState state;
  std::shared_ptr<AppStateBridgeHost> host;
  BridgeThread bridge;
  std::shared_ptr<testing::WorkerConnection> socket;
  std::size_t next_operation = 0;
};

std::string dispatch_text(const std::string& id, const std::string& action, const JsonValue& params) {
  JsonValue message{{"type", "operation_dispatch"}, {"protocol_version", 1}, {"operation_id", id},
                    {"request_id", "req-" + id}, {"action", action}, {"params", params},
                    {"created_at", 1}, {"request_fingerprint", compute_request_fingerprint(1, action, params)}};
  return to_json_text(message);
}

constexpr std::string_view kTerminalPrefix = R"({"type":"operation_terminal","protocol_version":1,"operation_id":")";

std::string terminal_operation_id(const std::string& text) {
  if (!text.starts_with(kTerminalPrefix)) return "";
  return text.substr(kTerminalPrefix.size(), text.find('"', kTerminalPrefix.size()) - kTerminalPrefix.size());
}

using bench::Batch;
using bench::Figures;

constexpr std::size_t kOperationsPerBatch = 64;

// kOperationsPerBatch operations through the live device, `in_flight` at a time.
std::optional<Batch> device_batch(LiveDevice& device, const std::string& action, std::size_t in_flight) {
  Batch batch;
  std::size_t seen = device.socket->frames().size();
  std::map<std::string, Clock::time_point> sent_at;
  std::size_t sent = 0, finished = 0;
  auto send_one = [&] {
    std::string id = "bench-" + std::to_string(device.next_operation++);
    JsonValue params = action == "read_file" ? JsonValue{{"path", "/tmp/bench/" + id}} : JsonValue::object();
    sent_at[id] = Clock::now();
    device.socket->send_text(dispatch_text(id, action, params));
    ++sent;
  };
  Clock::time_point start = Clock::now();
  while (sent < std::min(in_flight, kOperationsPerBatch)) send_one();
  while (finished < kOperationsPerBatch) {
    device.socket->wait_for_frame_count(seen + 1, 10s);
    std::vector<testing::WorkerFrame> frames = device.socket->frames_from(seen);
    if (frames.empty()) return std::nullopt;
    seen += frames.size();
    for (const testing::WorkerFrame& frame : frames) {
      std::string id = terminal_operation_id(frame.data);
      auto found = sent_at.find(id);
      if (found == sent_at.end()) continue;
      batch.latencies_ms.push_back(std::chrono::duration<double, std::milli>(frame.received_at - found->second).count());
      ++finished;
      if (sent < kOperationsPerBatch) send_one();
    }
  }
  batch.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return batch;
}

// The same number of operations through the bare program, `in_flight` at a time.
Batch bare_batch(bench::BareDurableOperations& bare, std::size_t in_flight) {
  static std::atomic<std::uint64_t> next_operation{0};
  Batch batch;
  std::atomic<std::size_t> started{0};
  std::mutex latencies_mutex;
  Clock::time_point start = Clock::now();
  std::vector<std::thread> clients;
  for (std::size_t c = 0; c < in_flight; ++c) {
    clients.emplace_back([&] {
      while (started.fetch_add(1) < kOperationsPerBatch) {
        Clock::time_point sent = Clock::now();
        bare.run_operation("bare-" + std::to_string(next_operation++));
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        std::lock_guard lock(latencies_mutex);
        batch.latencies_ms.push_back(ms);
      }
    });
  }
  for (std::thread& client : clients) client.join();
  batch.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return batch;
}

void report(benchmark::State& state, Figures& figures) {
  state.counters["operations_per_second"] = figures.per_second();
  state.counters["median_ms"] = figures.percentile(0.5);
  state.counters["p99_ms"] = figures.percentile(0.99);
}

// Batches of `action` through the device, `state.range(0)` in flight. With a bare
// program, each batch follows one of the bare program's, so that both see the same
// machine; the ratios are the device's over the bare program's (time: lower is
// better; throughput: the bare program's over the device's).
void run_in_flight(benchmark::State& state, LiveDevice& device, const std::string& action,
                   bench::BareDurableOperations* bare = nullptr) {
  if (!device.socket) {
    state.SkipWithError("the bridge did not connect");
    return;
  }
  const auto in_flight = static_cast<std::size_t>(state.range(0));
  Figures measured, baseline;
  for (auto _ : state) {
    if (bare != nullptr) baseline.add(bare_batch(*bare, in_flight));
    std::optional<Batch> batch = device_batch(device, action, in_flight);
    if (!batch) {
      state.SkipWithError("no answer from the device");
      return;
    }
    state.SetIterationTime(batch->seconds);
    measured.add(*batch);
  }
  report(state, measured);
  if (bare == nullptr) return;
  state.counters["bare_operations_per_second"] = baseline.per_second();
  state.counters["bare_median_ms"] = baseline.percentile(0.5);
  state.counters["median_ratio"] = measured.percentile(0.5) / std::max(baseline.percentile(0.5), 1e-9);
  state.counters["throughput_ratio"] = baseline.per_second() / std::max(measured.per_second(), 1e-9);
}

void BM_DurableGetDeviceInfoAgainstBare(benchmark::State& state) {
  static LiveDevice device(default_executor_seam());
  static test::ScratchDir bare_dir;
  static bench::BareDurableOperations bare(bare_dir / "bare.db");
  run_in_flight(state, device, "get_device_info", &bare);
}

void BM_ReadDistinctFilesInFlight(benchmark::State& state) {
  static LiveDevice device(immediate_seam());
  run_in_flight(state, device, "read_file");
}

BENCHMARK(BM_DurableGetDeviceInfoAgainstBare)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);
BENCHMARK(BM_ReadDistinctFilesInFlight)->Arg(1)->Arg(4)->Arg(16)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessarune

BENCHMARK_MAIN();
