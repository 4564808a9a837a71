// Device sign-in end to end against the test Worker's two endpoints: the requests
// the device sends, every kind of answer, and what a sign-in stores.

#include "e2e/e2e_support.h"
#include "support/sign_in_endpoints.h"
#include "support/test_certificate.h"

namespace tessarune::testing {
namespace {

// Runs device sign-in from the headless driver against a Worker inside the test, and checks both
// the driver's answers and the requests that arrived. A test sets the reply of the start or poll
// endpoint, puts the Worker URL into the settings, calls the command and looks at the result. A
// reply has to be set before the call it answers, and may be replaced between calls to the same
// driver. Where requests are counted, the driver is finished first, so that a late one would show.
constexpr const char* kDeviceFlow =
    R"({"device_code":"dev-1","user_code":"ABCD-1234","verification_uri":"https://github.com/login/device",)"
    R"("expires_in":900,"interval":5})";

// Offers two ways to give the driver its Worker URL: through the settings command, which trims and
// checks it, or straight into the file, which skips that check and leaves the sign-in commands to
// refuse it.
class SignIn : public HeadlessTest {
 protected:
  // Starts the driver with the Worker URL saved in its settings.
  HeadlessProcess& start_with_worker(const std::string& worker_url,
                                     std::map<std::string, std::optional<std::string>> env = {}) {
    // The environment has to be handed over at the start, since a running process does not see
    // later changes to it.
    HeadlessProcess& headless = start(std::move(env));
    ok_of(headless.call("save_settings", {{"workerUrl", worker_url}, {"deviceName", "test pc"}}));
    return headless;
  }
  // Starts the driver on a settings file holding this Worker URL, which the
  // settings command would refuse.
  HeadlessProcess& start_with_stored_url(const std::string& worker_url) {
    // The file is written before the driver starts, so the driver finds these settings instead of
    // beginning without any.
    JsonValue config = {{"worker_url", worker_url},
                        {"device_id", "4b2c1f0e-8d3a-4e5b-9c6d-7e8f9a0b1c2d"},
                        {"device_name", "test pc"},
                        {"allowed_roots", JsonValue::array()}};
    test::write_text(settings_path(), config.dump());
    return start();
  }
  // The default code is the device_code of kDeviceFlow. The answer is returned unopened, for ok_of
  // or error_of.
  JsonValue poll(HeadlessProcess& headless, const std::string& code = "dev-1") {
    return headless.call("poll_sign_in", {{"deviceCode", code}});
  }

  // Must stay declared before endpoints_, which is constructed from it. Members are built in the
  // order of declaration and destroyed in reverse.
  TestWorker worker_;
  SignInEndpoints endpoints_{worker_};
};

TEST_F(SignIn, StartSendsAnEmptyPostAndAnswersTheDeviceFlow) {
  endpoints_.set_start_reply({200, "application/json", kDeviceFlow});
  // The blanks and the slash are trimmed on saving, so the path sent below begins with a single
  // slash.
  HeadlessProcess& headless = start_with_worker("  " + worker_.url() + "/ ");
  JsonValue flow = ok_of(headless.call("start_sign_in"));
  // Compared as JSON values: every field of the Worker's reply has to come through unchanged, and
  // none may be added.
  EXPECT_EQ(flow, JsonValue::parse(kDeviceFlow));
  EXPECT_EQ(headless.finish(), 0);

  std::vector<HttpRequestInfo> requests = endpoints_.start_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/device/oauth/start");
  EXPECT_EQ(requests[0].body, "");
  // A request without a body names no content type, and starting a sign-in carries no credential
  // of any kind.
  EXPECT_EQ(requests[0].headers.count("content-type"), 0u);
  EXPECT_EQ(requests[0].headers.count("authorization"), 0u);
  EXPECT_EQ(requests[0].headers.count("cookie"), 0u);
}

TEST_F(SignIn, KeepsAPathPrefixAndNeverSendsUserInformation) {
  // A second pair of endpoints on the same Worker, answering below the prefix.
  SignInEndpoints prefixed(worker_, "/worker/v2");
  prefixed.set_start_reply({200, "application/json", kDeviceFlow});
  std::string url = worker_.url();
  url.insert(url.find("//") + 2, "user:secret@");
  // The two slashes at the end go on saving, while those inside the prefix stay.
  HeadlessProcess& headless = start_with_worker(url + "/worker/v2//");
  ok_of(headless.call("start_sign_in"));
  EXPECT_EQ(headless.finish(), 0);
  std::vector<HttpRequestInfo> requests = prefixed.start_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/worker/v2/api/device/oauth/start");
  // HTTP clients commonly turn user information in a URL into a Basic authorization header, so its
  // absence is checked here.
  EXPECT_EQ(requests[0].headers.count("authorization"), 0u);
}

TEST_F(SignIn, StartReportsRejectionsAndBadAnswers) {
  HeadlessProcess& headless = start_with_worker(worker_.url());
  // The body is a good device flow, which shows that the status alone is enough for a rejection.
  endpoints_.set_start_reply({404, "application/json", kDeviceFlow});
  EXPECT_EQ(error_of(headless.call("start_sign_in")), "Worker rejected sign-in start (404 Not Found)");
  // 599 has no standard reason phrase, so the message carries a placeholder in its place.
  endpoints_.set_start_reply({599, "text/plain", "odd"});
  EXPECT_EQ(error_of(headless.call("start_sign_in")), "Worker rejected sign-in start (599 <unknown status code>)");
  // The text is 17 characters long, and the error points at the closing brace, where the object
  // ends without the field.
  endpoints_.set_start_reply({200, "application/json", R"({"user_code":"X"})"});
  EXPECT_EQ(error_of(headless.call("start_sign_in")),
            "Invalid sign-in response: missing field `device_code` at line 1 column 17");
  endpoints_.set_start_reply({200, "text/html", "<html>"});
  // Only the beginning is compared, because the rest is the JSON parser's own wording.
  EXPECT_EQ(error_of(headless.call("start_sign_in")).rfind("Invalid sign-in response: ", 0), 0u);
  EXPECT_EQ(headless.finish(), 0);
}

TEST_F(SignIn, RefusesWorkerUrlsItMustNotUseAndSendsNothing) {
  struct Case {
    std::string url;
    std::string error;
  };
  // The ftp row names the test Worker's own port, so a request sent in spite of the scheme would
  // have somewhere to arrive.
  const std::vector<Case> cases = {
      {"ftp://127.0.0.1:" + std::to_string(worker_.port()), "Worker URL must use http or https"},
      {"not a url", "Worker URL is invalid"},
      {"http://worker.example.com", "Worker URL must use https unless the host is localhost or a loopback address"},
  };
  // Each round overwrites the settings file and starts a new driver on it. Both commands must
  // refuse the URL with the same text.
  for (const Case& c : cases) {
    HeadlessProcess& headless = start_with_stored_url(c.url);
    EXPECT_EQ(error_of(headless.call("start_sign_in")), c.error) << c.url;
    EXPECT_EQ(error_of(poll(headless)), c.error) << c.url;
    EXPECT_EQ(headless.finish(), 0);
  }
  // Covers all six refused commands, since the endpoints keep their requests across the three
  // rounds.
  EXPECT_TRUE(endpoints_.start_requests().empty());
  EXPECT_TRUE(endpoints_.poll_requests().empty());
}

TEST_F(SignIn, AWorkerThatCannotBeReachedOrNeverAnswers) {
  SilentListener silent;
  // A limit of 300 milliseconds keeps the two waits for the silent listener short.
  HeadlessProcess& headless = start_with_worker(silent.url(), {{"TESSARUNE_TEST_HTTP_TIMEOUT_MS", "300"}});
  for (const std::string command : {"start_sign_in", "poll_sign_in"}) {
    std::string error = error_of(headless.call(command, {{"deviceCode", "dev-1"}}));
    // Searching backwards from position 0 can only match at the very beginning, so this tests for
    // a prefix.
    EXPECT_EQ(error.rfind("Could not reach Worker: ", 0), 0u) << error;
    EXPECT_NE(error.find("timed out"), std::string::npos) << error;
  }
  EXPECT_EQ(headless.finish(), 0);
}

TEST_F(SignIn, AClosedPortCannotBeReached) {
  std::string url;
  {
    // The Worker lives just long enough to obtain a port. Its destructor ends it at the closing
    // brace, and the copied URL then leads to nothing.
    TestWorker gone;
    url = gone.url();
  }
  HeadlessProcess& headless = start_with_worker(url);
  std::string error = error_of(headless.call("start_sign_in"));
  EXPECT_EQ(error.rfind("Could not reach Worker: ", 0), 0u) << error;
  // Some reason must follow the prefix, but its wording is left open.
  EXPECT_GT(error.size(), std::string("Could not reach Worker: ").size());
  EXPECT_EQ(headless.finish(), 0);
}

TEST_F(SignIn, AWorkerWhoseCertificateIsNotTrustedIsNotSpokenTo) {
  // The certificate names the host that is called, so a wrong name cannot be the cause of the
  // refusal. What remains is that nobody trusted signed it.
  TestCertificate certificate = make_self_signed_certificate("localhost");
  TestWorker tls_worker({certificate.certificate_pem, certificate.private_key_pem});
  SignInEndpoints tls_endpoints(tls_worker);
  // A good reply stands ready, so the failure has to come from the driver's side.
  tls_endpoints.set_start_reply({200, "application/json", kDeviceFlow});
  HeadlessProcess& headless = start_with_worker("https://localhost:" + std::to_string(tls_worker.port()));
  std::string error = error_of(headless.call("start_sign_in"));
  EXPECT_EQ(error.rfind("Could not reach Worker: ", 0), 0u) << error;
  EXPECT_NE(error.find("certificate"), std::string::npos) << error;
  EXPECT_EQ(headless.finish(), 0);
  // The connection fails during the TLS handshake, before any HTTP request is sent.
  EXPECT_TRUE(tls_endpoints.start_requests().empty());
}

TEST_F(SignIn, PollSendsTheCodeAndTheDeviceId) {
  endpoints_.set_poll_reply({200, "application/json", R"({"status":"authorization_pending"})"});
  HeadlessProcess& headless = start_with_worker(worker_.url());
  // The id is read from the driver because the test does not choose it.
  std::string device_id = ok_of(headless.call("get_state"))["config"]["device_id"];
  JsonValue result = ok_of(poll(headless, " code with blanks "));
  // Fields that the Worker left out are answered as null, not dropped.
  EXPECT_EQ(result, JsonValue::parse(R"({"status":"authorization_pending","login":null,"name":null,)"
                                     R"("interval":null,"error":null,"description":null})"));
  EXPECT_EQ(headless.finish(), 0);
  std::vector<HttpRequestInfo> requests = endpoints_.poll_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/device/oauth/poll");
  // Compared as text, so the order of the keys counts, and so do the blanks around the code, which
  // must not be trimmed.
  EXPECT_EQ(requests[0].body, R"({"device_code":" code with blanks ","device_id":")" + device_id + R"("})");
  EXPECT_EQ(requests[0].headers["content-type"], "application/json");
}

TEST_F(SignIn, PollAnswersByStatusAndBody) {
  HeadlessProcess& headless = start_with_worker(worker_.url());
  // Statuses other than 400 and 5xx give the result as read, but never a token.
  endpoints_.set_poll_reply({401, "application/json", R"({"status":"access_denied","bridge_token":"leaked"})"});
  JsonValue denied = ok_of(poll(headless));
  EXPECT_EQ(denied["status"], "access_denied");
  // The key itself must be missing. A null would still tell the page that the field exists.
  EXPECT_FALSE(denied.contains("bridge_token")) << denied.dump();
  endpoints_.set_poll_reply({429, "application/json", R"({"status":"slow_down","interval":10})"});
  EXPECT_EQ(ok_of(poll(headless))["interval"], 10);

  struct Case {
    HttpReply reply;
    std::string error;
  };
  // The message is the description if there is one, else the error, else a text made from the
  // status. The second row has both and gives the description, and the third has neither.
  const std::vector<Case> failures = {
      {{400, "application/json", R"({"status":"failed","error":"expired_token"})"}, "expired_token"},
      {{400, "application/json", R"({"status":"failed","error":"e","description":"The code expired"})"},
       "The code expired"},
      {{500, "application/json", R"({"status":"failed"})"}, "Worker returned 500 Internal Server Error"},
      {{503, "application/json", R"({"status":"failed","error":"busy"})"}, "busy"},
  };
  for (const Case& c : failures) {
    endpoints_.set_poll_reply(c.reply);
    EXPECT_EQ(error_of(poll(headless)), c.error) << c.reply.body;
  }
  // A body that is no PollResult is reported as such, whatever the status.
  endpoints_.set_poll_reply({502, "text/html", "<html>bad gateway</html>"});
  // The body has to be read before the status is judged, so this 502 gives a parsing error and not
  // "Worker returned 502".
  EXPECT_EQ(error_of(poll(headless)).rfind("Invalid polling response: ", 0), 0u);
  endpoints_.set_poll_reply({200, "application/json", R"({"login":"octo"})"});
  // The reply is 16 characters long, and the error again points at its closing brace.
  EXPECT_EQ(error_of(poll(headless)), "Invalid polling response: missing field `status` at line 1 column 16");
  EXPECT_EQ(headless.finish(), 0);
}

TEST_F(SignIn, OnlyExactlyAuthorizedStoresAnything) {
  endpoints_.set_poll_reply(
      {200, "application/json", R"({"status":"Authorized","login":"octo","bridge_token":"tok-A"})"});
  HeadlessProcess& headless = start_with_worker(worker_.url());
  JsonValue result = ok_of(poll(headless));
  // The capital A makes this an ordinary status, passed on as read, although a token came with it.
  EXPECT_EQ(result["status"], "Authorized");
  EXPECT_FALSE(result.contains("bridge_token"));
  endpoints_.set_poll_reply({200, "application/json", R"({"status":"authorized","login":"octo"})"});
  // The exact spelling without a token is an error, so no half-finished sign-in is stored.
  EXPECT_EQ(error_of(poll(headless)), "Worker authorized without a bridge token");

  JsonValue state = ok_of(headless.call("get_state"));
  EXPECT_EQ(state["authenticated"], false);
  EXPECT_EQ(state["config"]["github_login"], nullptr);
  // With an Allowed Root in place, a missing root cannot be the reason why connect is refused.
  std::filesystem::create_directories(work_dir() / "root");
  ok_of(headless.call("add_allowed_root", {{"path", (work_dir() / "root").string()}}));
  EXPECT_EQ(error_of(headless.call("connect")), "Sign in with GitHub before connecting");
  EXPECT_EQ(headless.finish(), 0);
  EXPECT_EQ(settings_file()["github_login"], nullptr);
}

}  // namespace
}  // namespace tessarune::testing
