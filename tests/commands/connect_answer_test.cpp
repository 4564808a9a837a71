// `connect` answers the state it made, however fast the bridge it starts is.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "commands/command_runtime.h"
#include "commands/page_commands.h"
#include "state/bridge_token.h"
#include "state/state_test_support.h"
#include "support/recording_page_events.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_worker.h"

namespace tessarune {
namespace {

using namespace std::chrono_literals;

ConnectionState connection_state_of(const AppState& state) { return snapshot_app_state(state).connection_state; }

TEST(ConnectCommand, AnswersConnectingEvenWhenTheBridgeHasConnectedBeforeTheAnswer) {
  test::ScratchDir scratch;
  // The connection records the Worker its token is bound to in the product folder.
  test::ScopedEnv env({{"HOME", (scratch.path() / "home").string()},
                       {"XDG_CONFIG_HOME", (scratch.path() / "config").string()}});
  auto store = std::make_shared<test::MemoryCredentialStore>();
  AppState state = test::bare_state(store, scratch.path() / "history");
  testing::TestWorker worker;
  (void)state.data->run([&](AppStateData& data) {
    data.config.worker_url = worker.url();
    data.config.allowed_roots = {scratch.path().string()};
  });
  ASSERT_TRUE(store_bridge_token(*store, test::kTestDeviceId, "tok-connect"));

  // The answer is held back until the bridge has connected: a snapshot taken after the
  // bridge started would then say "connected", and the page would never see its
  // connection begin.
  CommandRuntime runtime;
  std::optional<BridgeThread> kept;
  bool connected_before_answer = false;
  runtime.keep_bridge = [&](BridgeThread bridge) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (connection_state_of(state) != ConnectionState::connected && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    connected_before_answer = connection_state_of(state) == ConnectionState::connected;
    kept.emplace(std::move(bridge));
  };
  Result<BridgeState> answer = connect(std::make_shared<testing::RecordingPageEvents>(), state, runtime);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(connected_before_answer);
  EXPECT_EQ(connection_state_text(answer->connection_state), "connecting");

  request_disconnect(state);
  if (kept) kept->join();
}

}  // namespace
}  // namespace tessarune
