#pragma once
// The application's state, made by create_app_state in a scratch user folder, as the
// host of a live bridge connected to the test Worker on 127.0.0.1, with the given
// executor behind the seam: the Worker's side sends requests and reads the answers.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "bridge/bridge_supervisor.h"
#include "state/app_state_bridge_host.h"
#include "state/create_app_state.h"
#include "support/memory_credential_store.h"
#include "support/scoped_env.h"
#include "support/test_worker.h"

namespace tessarune::testing {

struct LiveDevice {
  // `prepare` may change the state (settings, harness) before the bridge connects.
  explicit LiveDevice(ExecutorSeam seam, const std::function<void(AppState&)>& prepare = {},
                      PageEventsHandle events = std::make_shared<NoPageEvents>())
      : events(std::move(events)) {
    state = create_app_state(std::make_shared<test::MemoryCredentialStore>());
    (void)update_worker_settings(state, worker.url(), "test device");
    if (prepare) prepare(state);
    host = std::make_shared<AppStateBridgeHost>(state, this->events, std::move(seam));
    Result<BridgeConnection> connection = begin_connecting(state);
    if (!connection) return;
    bridge = spawn_bridge(this->events, host, "token-1", std::move(*connection));
    socket = worker.wait_for_connection();
  }
  ~LiveDevice() {
    request_disconnect(state);
    bridge.join();
    if (host) host->tasks().wait_until_idle(std::chrono::seconds(30));
  }
  LiveDevice(const LiveDevice&) = delete;
  LiveDevice& operator=(const LiveDevice&) = delete;

  test::ScopedUserFolders folders;
  TestWorker worker;
  PageEventsHandle events;
  AppState state;
  std::shared_ptr<AppStateBridgeHost> host;
  BridgeThread bridge;
  std::shared_ptr<WorkerConnection> socket;  // none when the bridge did not connect
};

}  // namespace tessarune::testing
