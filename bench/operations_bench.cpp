// Durable operations end to end: "operation_dispatch" messages from the test Worker
// on 127.0.0.1 through a live bridge into the application state's coordinator (a
// real operations store in a scratch folder), an action that answers at once behind
// the executor seam, and "operation_terminal" back to the Worker. Kept at 1, 4 and
// 16 operations in flight: operations per second, and the median and 99th
// percentile of the time from sending the dispatch to reading its terminal message.
//
// get_device_info claims the device's workspace exclusively, so its operations run
// one after another whatever is in flight; read_file of distinct files shows the
// admission of up to four at once.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>

#include "bridge/bridge_supervisor.h"
#include "operations/executor/result_envelope.h"
#include "operations/request_fingerprint.h"
#include "permissions/approval_context.h"
#include "state/app_state_bridge_host.h"
#include "state/create_app_state.h"
#include "support/memory_credential_store.h"
#include "support/scoped_env.h"
#include "support/test_worker.h"

namespace tessarune {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Allowed at once: the operation's begin hook runs (as the decision engine runs it)
// and the action answers.
ExecutorSeam immediate_seam() {
  ExecutorSeam seam = default_executor_seam();
  seam.run_action = [](const PageEventsHandle&, const AppState&, const std::string& request_id,
                       const std::string& action, const std::optional<std::string>&, const std::optional<JsonValue>&) {
    if (std::optional<OperationApprovalContext> context = current_approval_context()) {
      if (Result<void> begun = context->lifecycle_check(); !begun) return error_envelope(request_id, begun.error());
    }
    return JsonValue{{"type", "result"}, {"request_id", request_id}, {"ok", true}, {"result", {{"action", action}}}};
  };
  return seam;
}

struct LiveDevice {
  LiveDevice() {
    state = create_app_state(std::make_shared<test::MemoryCredentialStore>());
    (void)update_worker_settings(state, worker.url(), "bench");
    host = std::make_shared<AppStateBridgeHost>(state, std::make_shared<NoPageEvents>(), immediate_seam());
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

void run_in_flight(benchmark::State& state, const std::string& action) {
  static LiveDevice device;
  if (!device.socket) {
    state.SkipWithError("the bridge did not connect");
    return;
  }
  const auto in_flight = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kOperationsPerIteration = 64;
  std::vector<double> latencies_ms;
  std::size_t finished_total = 0;

  for (auto _ : state) {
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
    while (sent < std::min(in_flight, kOperationsPerIteration)) send_one();
    while (finished < kOperationsPerIteration) {
      device.socket->wait_for_frame_count(seen + 1, 10s);
      std::vector<testing::WorkerFrame> frames = device.socket->frames_from(seen);
      if (frames.empty()) {
        state.SkipWithError("no answer from the device");
        return;
      }
      seen += frames.size();
      for (const testing::WorkerFrame& frame : frames) {
        std::string id = terminal_operation_id(frame.data);
        auto found = sent_at.find(id);
        if (found == sent_at.end()) continue;
        latencies_ms.push_back(std::chrono::duration<double, std::milli>(frame.received_at - found->second).count());
        ++finished;
        if (sent < kOperationsPerIteration) send_one();
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    finished_total += finished;
  }
  std::ranges::sort(latencies_ms);
  auto percentile = [&](double p) {
    return latencies_ms.empty()
               ? 0.0
               : latencies_ms[std::min(latencies_ms.size() - 1, static_cast<std::size_t>(p * latencies_ms.size()))];
  };
  state.counters["operations_per_second"] =
      benchmark::Counter(static_cast<double>(finished_total), benchmark::Counter::kIsRate);
  state.counters["median_ms"] = percentile(0.5);
  state.counters["p99_ms"] = percentile(0.99);
}

void BM_GetDeviceInfoInFlight(benchmark::State& state) { run_in_flight(state, "get_device_info"); }
void BM_ReadDistinctFilesInFlight(benchmark::State& state) { run_in_flight(state, "read_file"); }

BENCHMARK(BM_GetDeviceInfoInFlight)->Arg(1)->Arg(4)->Arg(16)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDistinctFilesInFlight)->Arg(1)->Arg(4)->Arg(16)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessarune

BENCHMARK_MAIN();
