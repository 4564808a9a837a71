// Where the device sends its token, end to end: one parse of the Worker URL decides
// the sign-in address, the loopback rule and the WebSocket endpoint; a connection
// keeps to the Worker it was started for; a loopback sign-in goes past any proxy;
// and a sign-in answer cannot be made endless.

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

// The Worker URL is changed while connected: the connection's reconnects still go
// to the Worker it was started for, whose token it holds; the new address is used
// from the next connect on.
TEST_F(WorkerAddress, AConnectionKeepsToItsWorkerUntilTheNextConnect) {
  start_connected();
  std::shared_ptr<WorkerConnection> first = worker_.wait_for_connection(0);
  ASSERT_TRUE(first);
  TestWorker other;
  ok_of(process_->call("save_settings", {{"workerUrl", other.url()}, {"deviceName", kDeviceName}}));

  first->drop();
  std::shared_ptr<WorkerConnection> again = worker_.wait_for_connection(1, 20s);
  ASSERT_TRUE(again) << "the reconnect goes to the first Worker";
  EXPECT_EQ(again->header("authorization"), "Bearer tok-e2e");
  EXPECT_EQ(other.connection_count(), 0u) << "the first Worker's token never reaches the other";

  ok_of(process_->call("disconnect"));
  ASSERT_TRUE(again->wait_until_ended());
  ok_of(process_->call("connect"));
  EXPECT_TRUE(other.wait_for_connection(0)) << "a new connect uses the new address";
  EXPECT_EQ(process_->finish(), 0);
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
