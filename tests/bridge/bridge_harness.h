#pragma once
// A bridge against the test Worker: a fake application host, a recording page and
// bridges started the way `connect` starts them, with short timings.

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "bridge/bridge_supervisor.h"
#include "support/fake_bridge_host.h"
#include "support/recording_page_events.h"
#include "support/test_worker.h"

namespace tessarune::testing {

inline AppConfig bridge_test_config(std::string worker_url) {
  AppConfig config;
  config.worker_url = std::move(worker_url);
  config.device_id = "0b7e4c1a-2f3d-4e5f-8a9b-1c2d3e4f5a6b";
  config.device_name = "Test device";
  config.allowed_roots = {"/tmp/allowed/project"};
  return config;
}

class BridgeHarness {
 public:
  explicit BridgeHarness(TestWorker::Options worker_options = {}, std::string path = "")
      : worker(std::move(worker_options)),
        host(std::make_shared<FakeBridgeHost>(bridge_test_config(worker.url() + path))),
        events(std::make_shared<RecordingPageEvents>()) {
    options.timings.backoff_duration = [this](std::uint32_t seconds) {
      std::lock_guard lock(backoff_mutex_);
      backoffs_.push_back(seconds);
      return backoff_wait;
    };
  }
  ~BridgeHarness() {
    host->disconnect();
    for (BridgeThread& bridge : bridges) bridge.join();
  }

  // `connect`: begins a connection on the host and starts its bridge.
  void connect(std::string token = "token-1") {
    Result<BridgeConnection> connection = host->begin_bridge_connection();
    ASSERT_TRUE(connection) << connection.error();
    bridges.push_back(spawn_bridge(events, host, std::move(token), std::move(*connection), options));
  }
  // `disconnect` and at once `connect` again, starting the new bridge.
  void reconnect_at_once(std::string token = "token-1") {
    Result<BridgeConnection> connection = host->disconnect_and_begin();
    ASSERT_TRUE(connection) << connection.error();
    bridges.push_back(spawn_bridge(events, host, std::move(token), std::move(*connection), options));
  }
  // `disconnect`, then waits for every bridge to end.
  void disconnect_and_wait() {
    host->disconnect();
    for (BridgeThread& bridge : bridges) bridge.join();
  }

  std::vector<std::uint32_t> backoffs() const {
    std::lock_guard lock(backoff_mutex_);
    return backoffs_;
  }

  // The events of one name, in order.
  std::vector<std::string> payloads(std::string_view name) const {
    std::vector<std::string> out;
    for (const PageEvent& event : events->events()) {
      if (event.name == name) out.push_back(event.payload);
    }
    return out;
  }

  TestWorker worker;
  std::shared_ptr<FakeBridgeHost> host;
  std::shared_ptr<RecordingPageEvents> events;
  BridgeOptions options;
  std::chrono::milliseconds backoff_wait{5};
  std::vector<BridgeThread> bridges;

 private:
  mutable std::mutex backoff_mutex_;
  std::vector<std::uint32_t> backoffs_;
};

// The text frames that are not heartbeats.
inline std::vector<std::string> message_texts(const std::vector<WorkerFrame>& frames) {
  std::vector<std::string> texts;
  for (const WorkerFrame& frame : frames) {
    if (frame.kind == WorkerFrame::Kind::text && frame.data != R"({"type":"heartbeat"})") texts.push_back(frame.data);
  }
  return texts;
}

}  // namespace tessarune::testing
