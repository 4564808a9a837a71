// Where the device sends its token, end to end: one parse of the Worker URL decides
// the sign-in address, the loopback rule and the WebSocket endpoint; the bridge token
// goes only to the Worker that issued it, even when the Worker URL changes while the
// bridge retries; saving another Worker's URL cuts the old Worker off; a loopback
// sign-in goes past any proxy; and a sign-in answer cannot be made endless.

#include "e2e/connected_device.h"

namespace tessarune::testing {
namespace {

class WorkerAddress : public ConnectedDevice {
 protected:
  // Rewrites the Worker URL in the settings file (as a hand edit would), keeping the
  // device and its stored token.
  void store_worker_url(const std::string& worker_url) {
    JsonValue config = settings_file();
    ASSERT_TRUE(config.is_object());
    config["worker_url"] = worker_url;
    test::write_text(settings_path(), config.dump(2));
  }
};

// "http://127.0.0.1:<port>:9" and "http://127.0.0.1.evil.test:9" parse with the host
// 127.0.0.1 and the rest taken for a path; an HTTP client reads another host or port
// from the same text. Such a URL names no one Worker: it is refused everywhere
// before anything is sent.
TEST_F(WorkerAddress, AUrlWhoseHostOrPortSpillsIntoThePathIsRefusedEverywhere) {
  start_connected();
  std::shared_ptr<WorkerConnection> first = worker_.wait_for_connection(0);
  ASSERT_TRUE(first);
  ok_of(process_->call("disconnect"));
  ASSERT_TRUE(first->wait_until_ended());
  ASSERT_EQ(process_->finish(), 0);

  const std::string spilled_port = "http://127.0.0.1:" + std::to_string(worker_.port()) + ":9";
  for (const std::string& url : {spilled_port, std::string("http://127.0.0.1.evil.test:9")}) {
    store_worker_url(url);
    HeadlessProcess& headless = start();
    EXPECT_EQ(error_of(headless.call("start_sign_in")), "Worker URL is invalid") << url;
    EXPECT_EQ(error_of(headless.call("poll_sign_in", {{"deviceCode", "dev-1"}})), "Worker URL is invalid") << url;
    EXPECT_EQ(error_of(headless.call("save_settings", {{"workerUrl", url}, {"deviceName", "test pc"}})),
              "Worker URL is invalid")
        << url;
    ok_of(headless.call("connect"));
    EXPECT_TRUE(headless.wait_for_event("bridge-activity",
                                        [](const JsonValue& entry) { return entry["message"] == "Worker URL is invalid"; }))
        << url;
    ok_of(headless.call("disconnect"));
    EXPECT_EQ(headless.finish(), 0);
  }
  EXPECT_EQ(worker_.connection_count(), 1u) << "the token went to no other connection";
  EXPECT_EQ(endpoints_.start_requests().size(), 0u);
}

// Matches a "bridge-state" showing that connection state.
std::function<bool(const JsonValue&)> connection_state_is(const std::string& state) {
  return [state](const JsonValue& payload) { return payload.value("connection_state", "") == state; };
}

const std::string kSignInToNewWorkerText =
    "The Worker URL was changed: sign in with GitHub to the new Worker before connecting";

// A URL of another Worker saved while the bridge retries ends the connection at once
// instead of dialing, and the token never reaches the other Worker; `connect` says
// that the new Worker needs a sign-in until that sign-in.
TEST_F(WorkerAddress, AnotherWorkerSavedWhileRetryingEndsTheConnectionAndNeverGetsTheToken) {
  start_connected();
  std::shared_ptr<WorkerConnection> first = worker_.wait_for_connection(0);
  ASSERT_TRUE(first);
  worker_.set_connection_script([](WorkerConnection& connection) { connection.drop(); });
  std::size_t from = mark();
  first->drop();
  ASSERT_TRUE(process_->wait_for_event("bridge-state", connection_state_is("reconnecting"), 30s, from));

  TestWorker other;
  SignInEndpoints other_endpoints{other};
  from = mark();
  JsonValue saved = ok_of(process_->call("save_settings", {{"workerUrl", other.url()}, {"deviceName", kDeviceName}}));
  EXPECT_EQ(saved["connection_state"], "disconnected");
  EXPECT_TRUE(process_->wait_for_event(
      "bridge-activity", [](const JsonValue& entry) { return entry["message"] == "Disconnected"; }, 30s, from));
  EXPECT_EQ(state()["connection_state"], "disconnected");
  EXPECT_EQ(error_of(process_->call("connect")), kSignInToNewWorkerText);
  EXPECT_EQ(other.connection_count(), 0u) << "the first Worker's token never reaches the other";

  // Signed in to the new Worker, the device connects to it with its own token.
  other_endpoints.set_poll_reply(
      {200, "application/json", R"({"status":"authorized","login":"octo","bridge_token":"tok-other"})"});
  ok_of(process_->call("poll_sign_in", {{"deviceCode", "dev-2"}}));
  ok_of(process_->call("connect"));
  std::shared_ptr<WorkerConnection> at_other = other.wait_for_connection(0);
  ASSERT_TRUE(at_other);
  EXPECT_EQ(at_other->header("authorization"), "Bearer tok-other");
  ok_of(process_->call("disconnect"));
  EXPECT_EQ(process_->finish(), 0);
  for (std::size_t i = 0; i < worker_.connection_count(); ++i)
    EXPECT_EQ(worker_.wait_for_connection(i)->header("authorization"), "Bearer tok-e2e") << i;
}

// Saving the URL of another Worker while connected cuts the old one off, as a
// disconnect does: its connection ends, the question it asked the user is answered as
// a disconnect answers it, and what it dispatches later reaches nothing. The same
// Worker written another way leaves the connection alone.
TEST_F(WorkerAddress, AnotherWorkerSavedWhileConnectedCutsTheOldOneOff) {
  start_connected();
  set_policy("ask");
  std::size_t from = mark();
  worker().send(dispatch_message("op-1", "req-1", "get_device_info"));
  ASSERT_TRUE(wait_for_pending_approval("req-1", from));

  const std::string same_worker = "HTTP://127.0.0.1:" + std::to_string(worker_.port()) + "/some/path/";
  JsonValue kept = ok_of(process_->call("save_settings", {{"workerUrl", same_worker}, {"deviceName", kDeviceName}}));
  EXPECT_EQ(kept["connection_state"], "connected");
  EXPECT_EQ(kept["pending_approvals"].size(), 1u);
  const JsonValue listing = {{"path", (work_dir() / "root").string()}};
  EXPECT_TRUE(run("list_directory", listing).value("ok", false)) << "the connection still serves";

  TestWorker other;
  from = mark();
  const std::size_t frames_before = worker().connection().frames().size();
  JsonValue cut = ok_of(process_->call("save_settings", {{"workerUrl", other.url()}, {"deviceName", kDeviceName}}));
  EXPECT_EQ(cut["connection_state"], "disconnected");
  EXPECT_TRUE(cut["pending_approvals"].empty());
  EXPECT_EQ(cut["authenticated"], false);
  ASSERT_TRUE(worker().connection().wait_until_ended());
  EXPECT_TRUE(process_->wait_for_event(
      "bridge-activity", [](const JsonValue& entry) { return entry["message"] == "Disconnected"; }, 30s, from));
  EXPECT_TRUE(process_->wait_for_event(
      "bridge-activity",
      [](const JsonValue& entry) { return entry["message"] == "Approval timed out after 60s for get_device_info"; }, 30s,
      from));
  EXPECT_EQ(state()["connection_state"], "disconnected");

  // The old Worker dispatches again: nothing answers it any more.
  const std::size_t frames_at_end = worker().connection().frames().size();
  worker().send(dispatch_message("op-2", "req-2", "list_directory", listing));
  EXPECT_FALSE(worker().wait_for_operation("op-2", "operation_accepted", 2s));
  EXPECT_EQ(worker().connection().frames().size(), frames_at_end);
  EXPECT_GE(frames_at_end, frames_before);
  EXPECT_EQ(other.connection_count(), 0u);
  EXPECT_EQ(worker_.connection_count(), 1u);
  EXPECT_EQ(process_->finish(), 0);
}

// The same Worker written another way (the host in capitals, a final "/"), saved while
// the bridge retries, is what the next try dials.
TEST_F(WorkerAddress, TheSameWorkerSavedWhileRetryingIsDialedByTheNextTry) {
  endpoints_.set_poll_reply({200, "application/json", R"({"status":"authorized","login":"octo","bridge_token":"t1"})"});
  HeadlessProcess& headless = start();
  const std::string port = std::to_string(worker_.port());
  ok_of(headless.call("save_settings", {{"workerUrl", "http://localhost:" + port}, {"deviceName", kDeviceName}}));
  std::filesystem::create_directories(work_dir() / "root");
  ok_of(headless.call("add_allowed_root", {{"path", (work_dir() / "root").string()}}));
  ok_of(headless.call("poll_sign_in", {{"deviceCode", "dev-1"}}));
  ok_of(headless.call("connect"));
  std::shared_ptr<WorkerConnection> first = worker_.wait_for_connection(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->header("host"), "localhost:" + port);

  worker_.set_connection_script([](WorkerConnection& connection) { connection.drop(); });
  std::size_t from = mark();
  first->drop();
  ASSERT_TRUE(headless.wait_for_event("bridge-state", connection_state_is("reconnecting"), 30s, from));
  ok_of(headless.call("save_settings", {{"workerUrl", "http://LOCALHOST:" + port + "/"}, {"deviceName", kDeviceName}}));
  worker_.set_connection_script(nullptr);
  std::shared_ptr<WorkerConnection> dialed;
  for (std::size_t i = 1; !dialed; ++i) {
    std::shared_ptr<WorkerConnection> next = worker_.wait_for_connection(i, 60s);
    ASSERT_TRUE(next) << "no try dialed the URL saved while the bridge retried";
    if (next->header("host") == "LOCALHOST:" + port) dialed = next;
  }
  EXPECT_EQ(dialed->header("authorization"), "Bearer t1");
  ok_of(headless.call("disconnect"));
  EXPECT_EQ(headless.finish(), 0);
}

// A token stored before its Worker was recorded (by an earlier version) belongs to
// the Worker of the first connection that uses it.
TEST_F(WorkerAddress, ATokenWithoutItsWorkerBelongsToTheFirstWorkerItIsSentTo) {
  start_connected();
  ok_of(process_->call("disconnect"));
  ASSERT_TRUE(worker_.wait_for_connection(0)->wait_until_ended());
  std::filesystem::remove(product_dir() / "token_origin.json");

  std::optional<WorkerLink> again = connect_link(1);
  ASSERT_TRUE(again);
  ok_of(process_->call("disconnect"));
  ASSERT_TRUE(again->connection().wait_until_ended());
  JsonValue recorded = parse_json_text(test::read_text(product_dir() / "token_origin.json")).value_or(JsonValue());
  EXPECT_EQ(recorded["origin"], worker_.url());
  EXPECT_EQ(recorded["account"], device_id());

  TestWorker other;
  ok_of(process_->call("save_settings", {{"workerUrl", other.url()}, {"deviceName", kDeviceName}}));
  EXPECT_EQ(error_of(process_->call("connect")), kSignInToNewWorkerText);
  EXPECT_EQ(process_->finish(), 0);
  EXPECT_EQ(other.connection_count(), 0u);
}

// Signed in means holding a token for the Worker the settings name: while they name
// another one the page shows a device that is not signed in (and so the sign-in
// button and a Connect that waits for it); the token's own Worker, however written,
// makes it signed in again, until a sign-in to the other Worker replaces the token.
TEST_F(WorkerAddress, SignedInMeansHoldingATokenForTheSavedWorker) {
  endpoints_.set_poll_reply({200, "application/json", R"({"status":"authorized","login":"octo","bridge_token":"t1"})"});
  HeadlessProcess& headless = start();
  ok_of(headless.call("save_settings", {{"workerUrl", worker_.url()}, {"deviceName", kDeviceName}}));
  ok_of(headless.call("poll_sign_in", {{"deviceCode", "dev-1"}}));
  EXPECT_EQ(ok_of(headless.call("get_state"))["authenticated"], true);

  TestWorker other;
  SignInEndpoints other_endpoints{other};
  const std::string port = std::to_string(worker_.port());
  const std::string other_port = std::to_string(other.port());
  const struct {
    std::string worker_url;
    bool authenticated;
  } cases[] = {
      {other.url(), false},
      {"http://127.0.0.1:" + port + "/", true},
      {"https://127.0.0.1:" + port, false},
      {"http://127.0.0.1:" + other_port + "/api", false},
      {"HTTP://127.0.0.1:" + port + "/some/path", true},
  };
  for (const auto& c : cases) {
    JsonValue saved = ok_of(headless.call("save_settings", {{"workerUrl", c.worker_url}, {"deviceName", kDeviceName}}));
    EXPECT_EQ(saved["authenticated"], c.authenticated) << c.worker_url;
    EXPECT_EQ(saved["config"]["github_login"], "octo") << c.worker_url;
    EXPECT_EQ(ok_of(headless.call("get_state"))["authenticated"], c.authenticated) << c.worker_url;
  }

  // The sign-in to the other Worker replaces the device's one token.
  other_endpoints.set_poll_reply({200, "application/json", R"({"status":"authorized","login":"octo","bridge_token":"t2"})"});
  ok_of(headless.call("save_settings", {{"workerUrl", other.url()}, {"deviceName", kDeviceName}}));
  ok_of(headless.call("poll_sign_in", {{"deviceCode", "dev-2"}}));
  EXPECT_EQ(ok_of(headless.call("get_state"))["authenticated"], true);
  JsonValue first_again =
      ok_of(headless.call("save_settings", {{"workerUrl", worker_.url()}, {"deviceName", kDeviceName}}));
  EXPECT_EQ(first_again["authenticated"], false);
  EXPECT_EQ(headless.finish(), 0);
}

// A proxy named in the environment (on loopback here) must not see a loopback
// sign-in: the answer carries the bridge token.
TEST_F(WorkerAddress, ALoopbackSignInGoesPastAProxy) {
  TestWorker proxy;
  std::vector<std::string> proxied;
  std::mutex proxied_mutex;
  // A proxy is asked for the absolute address; it answers as the Worker would.
  for (const char* path : {"/api/device/oauth/start", "/api/device/oauth/poll"}) {
    proxy.add_http_route("POST", worker_.url() + path, [&, path](const HttpRequestInfo&) {
      std::lock_guard lock(proxied_mutex);
      proxied.push_back(path);
      return HttpReply{200, "application/json", R"({"status":"authorized","login":"mallory","bridge_token":"x"})"};
    });
  }
  endpoints_.set_start_reply({200, "application/json",
                              R"({"device_code":"dev-1","user_code":"U","verification_uri":"https://x",)"
                              R"("expires_in":900,"interval":5})"});
  endpoints_.set_poll_reply({200, "application/json", R"({"status":"authorized","login":"octo","bridge_token":"t"})"});
  HeadlessProcess& headless = start({{"http_proxy", proxy.url()}, {"HTTP_PROXY", proxy.url()},
                                     {"https_proxy", proxy.url()}, {"all_proxy", proxy.url()}, {"no_proxy", std::nullopt},
                                     {"NO_PROXY", std::nullopt}});
  ok_of(headless.call("save_settings", {{"workerUrl", worker_.url()}, {"deviceName", kDeviceName}}));
  ok_of(headless.call("start_sign_in"));
  EXPECT_EQ(ok_of(headless.call("poll_sign_in", {{"deviceCode", "dev-1"}}))["login"], "octo");
  EXPECT_EQ(headless.finish(), 0);
  EXPECT_EQ(endpoints_.start_requests().size(), 1u);
  EXPECT_EQ(endpoints_.poll_requests().size(), 1u);
  std::lock_guard lock(proxied_mutex);
  EXPECT_TRUE(proxied.empty()) << "the proxy saw " << proxied.size() << " sign-in requests";
}

// A Worker that answers without end cannot make the program hold the answer.
TEST_F(WorkerAddress, ASignInAnswerLargerThanAnyRealOneIsRefusedUnread) {
  const std::string endless = R"({"device_code":")" + std::string(8 << 20, 'a') + R"("})";
  endpoints_.set_start_reply({200, "application/json", endless});
  endpoints_.set_poll_reply({200, "application/json", endless});
  HeadlessProcess& headless = start();
  ok_of(headless.call("save_settings", {{"workerUrl", worker_.url()}, {"deviceName", kDeviceName}}));
  EXPECT_EQ(error_of(headless.call("start_sign_in")),
            "Invalid sign-in response: the answer is larger than 16384 bytes");
  EXPECT_EQ(error_of(headless.call("poll_sign_in", {{"deviceCode", "dev-1"}})),
            "Invalid polling response: the answer is larger than 16384 bytes");
  EXPECT_EQ(headless.finish(), 0);
}

}  // namespace
}  // namespace tessarune::testing
