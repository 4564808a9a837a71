// Results of 1 KB pushed through the outbound queue of a live bridge to the test Worker
// on 127.0.0.1: frames per second, and the delay from the push to the Worker's read
// (median and 99th percentile).

#include <benchmark/benchmark.h>

#include <algorithm>

#include "bridge/bridge_supervisor.h"
#include "support/fake_bridge_host.h"
#include "support/test_worker.h"

namespace tessarune {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Marks the frames this benchmark sent; the sequence number follows it directly, which sequence_of
// relies on.
constexpr std::string_view kResultPrefix = R"({"type":"result","request_id":"bench-)";

// One bridge connected to the test Worker, with the sender of its outbound queue.
struct LiveBridge {
  LiveBridge() {
    AppConfig config;
    config.worker_url = worker.url();
    config.device_id = "bench-device";
    host = std::make_shared<testing::FakeBridgeHost>(config);
    Result<BridgeConnection> connection = host->begin_bridge_connection();
    bridge = spawn_bridge(std::make_shared<NoPageEvents>(), host, "bench-token", std::move(*connection));
    // The order matters: the bridge must be connected before the Worker can send the dispatch that
    // brings out the sender.
    socket = worker.wait_for_connection();
    // A dispatched request hands its queue's sender to the host.
    socket->send_text(R"({"type":"operation_dispatch"})");
    sender = host->wait_for_request_sender();
  }
  // Disconnecting comes first, as it is what lets the bridge thread end; the join waits for that.
  ~LiveBridge() {
    host->disconnect();
    bridge.join();
  }

  // Declared first, so it is ready before the constructor's body asks for its address and is
  // destroyed after the other members.
  testing::TestWorker worker;
  std::shared_ptr<testing::FakeBridgeHost> host;
  BridgeThread bridge;
  std::shared_ptr<testing::WorkerConnection> socket;
  std::optional<OutboundSender> sender;
};

std::string result_text(std::size_t sequence) {
  std::string text = std::string(kResultPrefix) + std::to_string(sequence) + R"(","ok":true,"result":{"data":")";
  // The 3 leaves room for the closing quote and two braces, making each text exactly 1024 bytes.
  // For sequence 7, 68 bytes come before the data, so 953 letters are added.
  text.append(1024 - text.size() - 3, 'x');
  text += "\"}}";
  return text;
}

std::size_t sequence_of(const std::string& text) {
  // Reads the digits between the prefix and the next quote, so bench-42 gives 42. The text must
  // start with kResultPrefix.
  return std::stoul(text.substr(kResultPrefix.size(), text.find('"', kResultPrefix.size()) - kResultPrefix.size()));
}

void BM_OutboundQueueToWorker(benchmark::State& state) {
  // Static, so one connection serves every batch size and repeated run.
  static LiveBridge live;
  if (!live.sender) {
    state.SkipWithError("the bridge did not connect");
    return;
  }
  const auto frames_per_batch = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < frames_per_batch; ++i) texts.push_back(result_text(i));
  std::vector<Clock::time_point> pushed(frames_per_batch);
  std::vector<double> delays_us;
  std::size_t sent = 0;

  for (auto _ : state) {
    // Frames pile up on the shared connection, so each batch starts at the count already received.
    std::size_t first = live.socket->wait_for_frame_count(0, 0ms);
    Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < frames_per_batch; ++i) {
      pushed[i] = Clock::now();
      live.sender->push(texts[i]);
    }
    std::size_t received = 0;
    std::vector<testing::WorkerFrame> frames;
    // Counts result frames alone, because another kind of frame could satisfy the wait before the
    // batch is complete. An ended connection breaks the loop.
    while (received < frames_per_batch) {
      live.socket->wait_for_frame_count(first + frames_per_batch, 10s);
      frames = live.socket->frames_from(first);
      received = static_cast<std::size_t>(std::ranges::count_if(frames, [](const testing::WorkerFrame& frame) {
        return frame.data.starts_with(kResultPrefix);
      }));
      if (live.socket->ended()) break;
    }
    Clock::time_point last = start;
    for (const testing::WorkerFrame& frame : frames) {
      if (!frame.data.starts_with(kResultPrefix)) continue;
      // The sequence number in the frame finds the push time of that same text.
      delays_us.push_back(std::chrono::duration<double, std::micro>(frame.received_at - pushed[sequence_of(frame.data)]).count());
      last = std::max(last, frame.received_at);
    }
    // The batch lasts from its first push to its latest read. If no result arrived, last is still
    // start and the time is zero.
    state.SetIterationTime(std::chrono::duration<double>(last - start).count());
    sent += received;
  }
  std::ranges::sort(delays_us);
  auto percentile = [&](double p) {
    // Needs the sorted delays. With 5 of them, 0.5 gives index 2, the middle one; the min keeps a
    // share of 1 inside the vector.
    return delays_us.empty() ? 0.0 : delays_us[std::min(delays_us.size() - 1, static_cast<std::size_t>(p * delays_us.size()))];
  };
  state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
  state.counters["median_delay_us"] = percentile(0.5);
  state.counters["p99_delay_us"] = percentile(0.99);
  state.SetBytesProcessed(static_cast<std::int64_t>(sent * 1024));
}

// A batch of 1 shows the delay of a lone frame, while 100 and 1000 show frames waiting behind
// others. Manual time makes the rates use the measured batch time.
BENCHMARK(BM_OutboundQueueToWorker)->Arg(1)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessarune

BENCHMARK_MAIN();
