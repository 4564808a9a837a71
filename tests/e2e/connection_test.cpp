// Signing in, connecting and signing out end to end: the token that sign-in stores
// in the Secret Service is the one the bridge presents to the Worker, and signing
// out stops the bridge and removes it.

#include "e2e/e2e_support.h"
#include "support/sign_in_endpoints.h"

namespace tessarune::testing {
namespace {

class Connection : public HeadlessTest {
 protected:
  HeadlessProcess& start_with_root() {
    HeadlessProcess& headless = start();
    ok_of(headless.call("save_settings", {{"workerUrl", worker_.url()}, {"deviceName", "test pc"}}));
    std::filesystem::create_directories(work_dir() / "root");
    ok_of(headless.call("add_allowed_root", {{"path", (work_dir() / "root").string()}}));
    return headless;
  }
  std::function<bool(const JsonValue&)> activity(const std::string& message) {
    return [message](const JsonValue& entry) { return entry["message"] == message; };
  }
  static bool in_state(const JsonValue& payload, const std::string& connection_state) {
    return payload["connection_state"] == connection_state;
  }

  TestWorker worker_;
  SignInEndpoints endpoints_{worker_};
};

TEST_F(Connection, ConnectNeedsARootFirstAndThenAToken) {
  HeadlessProcess& headless = start();
  EXPECT_EQ(error_of(headless.call("connect")), "Add at least one Allowed Root before connecting");
  std::filesystem::create_directories(work_dir() / "root");
  ok_of(headless.call("add_allowed_root", {{"path", (work_dir() / "root").string()}}));
  EXPECT_EQ(error_of(headless.call("connect")), "Sign in with GitHub before connecting");
  EXPECT_EQ(ok_of(headless.call("get_state"))["connection_state"], "disconnected");
  EXPECT_EQ(headless.finish(), 0);
  EXPECT_EQ(worker_.connection_count(), 0u);
}

TEST_F(Connection, SignInConnectAndSignOut) {
  endpoints_.set_poll_reply({200, "application/json",
                             R"({"status":"authorized","login":"octo","name":"Octo Cat","bridge_token":"tok-123"})"});
  HeadlessProcess& headless = start_with_root();

  JsonValue result = ok_of(headless.call("poll_sign_in", {{"deviceCode", "dev-1"}}));
  EXPECT_EQ(result, JsonValue::parse(R"({"status":"authorized","login":"octo","name":"Octo Cat",)"
                                     R"("interval":null,"error":null,"description":null})"));
  JsonValue state = ok_of(headless.call("get_state"));
  EXPECT_EQ(state["authenticated"], true);
  EXPECT_EQ(state["config"]["github_login"], "octo");
  EXPECT_EQ(settings_file()["github_login"], "octo");
  EXPECT_FALSE(std::filesystem::exists(product_dir() / "auth.token"));

  JsonValue connecting = ok_of(headless.call("connect"));
  EXPECT_EQ(connecting["connection_state"], "connecting");
  std::shared_ptr<WorkerConnection> connection = worker_.wait_for_connection();
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->header("authorization"), "Bearer tok-123");
  std::optional<std::size_t> connected =
      headless.wait_for_event("bridge-activity", activity("Connected to remote MCP control plane"));
  ASSERT_TRUE(connected);
  std::optional<std::size_t> connected_state =
      headless.wait_for_event("bridge-state", [](const JsonValue& p) { return in_state(p, "connected"); });
  ASSERT_TRUE(connected_state);
  EXPECT_LT(*connected_state, *connected);
  // The answer to connect was taken first: it carries the smaller number, so a page
  // that receives it after the event keeps the connected state.
  EXPECT_GT(headless.lines()[*connected_state]["payload"]["sequence"].get<std::uint64_t>(),
            connecting["sequence"].get<std::uint64_t>());
  EXPECT_EQ(error_of(headless.call("connect")), "Bridge is already connected or connecting");

  state = ok_of(headless.call("sign_out"));
  EXPECT_EQ(state["connection_state"], "disconnected");
  EXPECT_EQ(state["authenticated"], false);
  EXPECT_EQ(state["config"]["github_login"], nullptr);
  std::optional<std::size_t> disconnected = headless.wait_for_event("bridge-activity", activity("Disconnected"));
  ASSERT_TRUE(disconnected);
  EXPECT_TRUE(connection->wait_until_ended());
  // The token is gone from the store: there is nothing to connect with.
  EXPECT_EQ(error_of(headless.call("connect")), "Sign in with GitHub before connecting");
  EXPECT_EQ(headless.finish(), 0);
  EXPECT_EQ(settings_file()["github_login"], nullptr);
  EXPECT_EQ(worker_.connection_count(), 1u);
}

TEST_F(Connection, ATokenWithoutALoginIsKeptAndConnects) {
  endpoints_.set_poll_reply({200, "application/json", R"({"status":"authorized","bridge_token":"tok-no-login"})"});
  HeadlessProcess& headless = start_with_root();
  EXPECT_EQ(error_of(headless.call("poll_sign_in", {{"deviceCode", "dev-1"}})),
            "Worker authorized without GitHub login");
  EXPECT_EQ(ok_of(headless.call("get_state"))["authenticated"], false);

  EXPECT_EQ(ok_of(headless.call("connect"))["connection_state"], "connecting");
  std::shared_ptr<WorkerConnection> connection = worker_.wait_for_connection();
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->header("authorization"), "Bearer tok-no-login");
  ASSERT_TRUE(headless.wait_for_event("bridge-activity", activity("Connected to remote MCP control plane")));

  // The end of the input stops the running bridge and waits for it.
  EXPECT_EQ(headless.finish(), 0);
  std::vector<JsonValue> lines = headless.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back()["event"], "bridge-activity");
  EXPECT_EQ(lines.back()["payload"]["message"], "Disconnected");
  EXPECT_TRUE(connection->wait_until_ended());
}

}  // namespace
}  // namespace tessarune::testing
