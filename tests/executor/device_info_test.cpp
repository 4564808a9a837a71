/*
 * Runs get_device_info through the executor and checks three things together: the returned
 * envelope, the events recorded by the page, and the approvals and session grants left in the
 * state. With an allow or deny policy the call finishes on the test's own thread. With an ask
 * policy it is started as a future, and the test waits for the pending request before it answers,
 * disconnects or changes settings, because the call cannot end until then or until its time limit.
 * Later calls in a test share the state with earlier ones, so a stored grant carries over until it
 * is removed.
 */
#include <gtest/gtest.h>

#include "executor/executor_test_support.h"
#include "mutation/path_authority.h"
#include "permissions/session_grants.h"
#include "platform/device_platform.h"
#include "records/json/text_writer.h"
#include "trust/trust_scope.h"

namespace tessarune {
namespace {

using namespace std::chrono_literals;

using test::error_of;
using test::trace_of;
using Pair = std::pair<std::string, std::string>;

// The error after a user's refusal. A denial by policy shares the USER_DENIED prefix but carries
// the policy message instead.
constexpr std::string_view kDenied = "USER_DENIED: Action was denied by user on the local device.";
// The entry that closes a successful call. It is absent after a denial or a time-out, so its
// presence shows that the answer was really produced.
const Pair kInspected{"info", "Inspected device capabilities & roots"};
const Pair kWaiting{"info", "Waiting for approval to inspect device info"};

class GetDeviceInfo : public test::ExecutorTest {
 protected:
  // Gives the answer recognisable settings: two roots, whose order must be kept in the result, and
  // a device name.
  void SetUp() override {
    set_roots({"/srv/projects", "/home/me/code"});
    state.data->run([](AppStateData& data) { data.config.device_name = "studio"; }).value();
  }
};

TEST_F(GetDeviceInfo, AllowedAnswersTheSettingsAndTheMachine) {
  set_policy(Capability::get_device_info, PermissionPolicy::allow);
  JsonValue envelope = call("get_device_info", parse_json_text(R"({"ignored": true})").value(), "req-7");

  // The whole text is compared, so key order and the order of the capabilities count as well as
  // the values. The architecture is taken from the running machine, while the system name is fixed
  // to linux.
  const std::string expected_result =
      R"({"allowed_roots":["/srv/projects","/home/me/code"],"app_version":"0.1.60","arch":")" + device_arch_name() +
      R"(","capabilities":["read_file","list_directory","search_files","stat_file","get_device_info",)"
      R"("create_directory","create_file","patch_file","write_file","run_command","list_workspaces",)"
      R"("inspect_workspace","register_workspace"],"device_id":")" +
      std::string(test::kTestDeviceId) + R"(","name":"studio","online":true,"os":"linux"})";
  EXPECT_EQ(to_json_text(envelope),
            R"({"ok":true,"request_id":"req-7","result":)" + expected_result + R"(,"type":"result"})");

  // An allowed call emits one state and then its entry, with no waiting entry and no pending
  // request.
  test::PageTrace trace = trace_of(*page);
  EXPECT_EQ(trace.lines, (std::vector<std::string>{"state", "activity:info:Inspected device capabilities & roots"}));
  EXPECT_TRUE(list_pending_approvals(*state.approvals).empty());
}

TEST_F(GetDeviceInfo, TheAnswerDoesNotFollowPoliciesOrTrustScopes) {
  // Every tool denied, no roots configured, and a trust scope with roots of its own.
  for (Capability capability : all_capabilities()) set_policy(capability, PermissionPolicy::deny);
  // Has to follow the loop, which denied this capability along with the others; otherwise the call
  // would be refused before it could answer.
  set_policy(Capability::get_device_info, PermissionPolicy::allow);
  set_roots({});
  TrustScope scope;
  // The scope's authority is built on the scratch directory. The answer must still list no roots,
  // because it reports the configured ones, which were just emptied.
  scope.authority = build_authority_scope(SandboxScope::workspace, scratch.path(), {}).value();
  scope.policy = default_workspace_trust_policy("ws_1", scratch.path());
  JsonValue envelope = poll_executor_in_trust_scope(scope, [&] { return call("get_device_info"); });

  ASSERT_TRUE(envelope.at("ok").get<bool>()) << error_of(envelope);
  EXPECT_EQ(envelope.at("result").at("allowed_roots"), JsonValue::array());
  // All 13 names stay listed although every other tool is denied. Index 9, counted from zero, is
  // run_command, as in the full list of the first test.
  EXPECT_EQ(envelope.at("result").at("capabilities").size(), 13u);
  EXPECT_EQ(envelope.at("result").at("capabilities").at(9), "run_command");
}

TEST_F(GetDeviceInfo, DeniedByPolicyNamesTheEngineMessage) {
  set_policy(Capability::get_device_info, PermissionPolicy::deny);
  JsonValue envelope = call("get_device_info");

  // One policy message appears twice: behind "USER_DENIED: " in the envelope and behind "Blocked
  // device info: " on the page. Here the entry comes before the state, the reverse of an allowed
  // call.
  const std::string message = "Action 'get_device_info' is denied by your local desktop policy.";
  EXPECT_EQ(to_json_text(envelope),
            R"({"error":"USER_DENIED: )" + message + R"(","ok":false,"request_id":"req-1","type":"result"})");
  test::PageTrace trace = trace_of(*page);
  EXPECT_EQ(trace.lines, (std::vector<std::string>{"activity:error:Blocked device info: " + message, "state"}));
  EXPECT_TRUE(list_pending_approvals(*state.approvals).empty()) << "a denial registers no request";
}

// One way for a pending request to end, with what the caller, the page and the grant list must
// show afterwards. `error` is compared only when `ok` is false, so successful rows leave it empty.
struct AskedCase {
  const char* name;
  std::optional<ApprovalDecision> answer;  // none: left unanswered
  bool ok;
  std::string_view error;
  std::vector<Pair> outcome_activities;  // after the waiting entry
  std::size_t grants;
};

class AskedGetDeviceInfo : public GetDeviceInfo, public ::testing::WithParamInterface<AskedCase> {};

TEST_P(AskedGetDeviceInfo, FollowsTheUsersAnswer) {
  const AskedCase& c = GetParam();
  set_policy(Capability::get_device_info, PermissionPolicy::ask);
  state.data->run([](AppStateData& data) { data.config.github_login = "octocat"; }).value();
  // An answered case gets a long limit so that a slow machine cannot turn it into a time-out. The
  // unanswered one has to run out, so it gets 50 ms.
  options.approval_timeout = c.answer ? test::kLongWait : 50ms;
  // Must be set before the call starts: a request with a 50 ms limit could otherwise expire before
  // `next_pending` has seen it.
  hold_approval_waits_until_seen();

  std::future<JsonValue> result = start("get_device_info");
  ApprovalRequest request = next_pending();
  EXPECT_EQ(request.tool_name, "get_device_info");
  EXPECT_EQ(request.request_id, "req-1");
  EXPECT_EQ(request.requester_login, "octocat");
  EXPECT_EQ(request.scope.kind, GrantScopeKind::device);
  EXPECT_TRUE(page->wait_for("bridge-state", request.approval_id)) << "the page is shown the pending request";
  if (c.answer) {
    ASSERT_TRUE(answer_pending_approval(*state.approvals, request.approval_id, *c.answer));
  }
  JsonValue envelope = result.get();

  EXPECT_EQ(envelope.at("ok").get<bool>(), c.ok) << error_of(envelope);
  if (!c.ok) {
    EXPECT_EQ(error_of(envelope), c.error);
  }
  // Builds the expected entries in order. For allow_session these are waiting, "Granted for
  // session", inspected; for deny they are waiting and "Denied by user", with no closing entry.
  std::vector<Pair> activities{kWaiting};
  activities.insert(activities.end(), c.outcome_activities.begin(), c.outcome_activities.end());
  if (c.ok) activities.push_back(kInspected);
  test::PageTrace trace = trace_of(*page);
  EXPECT_EQ(trace.activities, activities);
  // Before the wait, after it, after a session grant, and at the end of the stage.
  EXPECT_EQ(trace.states, c.grants == 1 ? 4 : 3);
  EXPECT_TRUE(list_pending_approvals(*state.approvals).empty()) << "the request leaves the pending list";
  // Keeps overwriting the payload, so the last state event remains. Earlier ones rightly show the
  // request as pending, and only the final one must have an empty list.
  std::string last_state;
  for (const testing::PageEvent& event : page->events())
    if (event.name == "bridge-state") last_state = event.payload;
  EXPECT_NE(last_state.find(R"("pending_approvals":[])"), std::string::npos)
      << "the page's last state shows no pending request";
  ASSERT_EQ(session_grants(state).size(), c.grants);
  if (c.grants == 1) {
    EXPECT_EQ(session_grants(state)[0].capability, Capability::get_device_info);
    EXPECT_EQ(session_grants(state)[0].scope.kind, GrantScopeKind::device);
  }
}

// The `name` field becomes the suffix of the test name, so it must be unique and use only letters,
// digits and underscores. The unanswered row waits 50 ms, yet its texts speak of 60 seconds.
INSTANTIATE_TEST_SUITE_P(
    Answers, AskedGetDeviceInfo,
    ::testing::Values(
        AskedCase{
            "allow_once", ApprovalDecision::allow_once, true, "", {{"info", "Approved once: get_device_info"}}, 0},
        AskedCase{"allow_session",
                  ApprovalDecision::allow_session,
                  true,
                  "",
                  {{"info", "Granted for session: get_device_info"}},
                  1},
        AskedCase{"deny", ApprovalDecision::deny, false, kDenied, {{"error", "Denied by user: get_device_info"}}, 0},
        AskedCase{"unanswered",
                  std::nullopt,
                  false,
                  test::kApprovalTimeout,
                  {{"error", "Approval timed out after 60s for get_device_info"}},
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GetDeviceInfo, ASessionGrantLetsTheNextCallThroughUntilItIsRevoked) {
  set_policy(Capability::get_device_info, PermissionPolicy::ask);
  std::future<JsonValue> first = start("get_device_info", std::nullopt, "req-1");
  // The page's answer adds a grant of its own, as the approval command does; the
  // executor's grant of the same capability and scope replaces it.
  ApprovalRequest asked = next_pending();
  Result<AnsweredApproval> answered =
      answer_pending_approval(*state.approvals, asked.approval_id, ApprovalDecision::allow_session);
  ASSERT_TRUE(answered);
  // The executor may store its grant before or after this one. In either order a single grant must
  // remain, which the size check below confirms.
  add_session_grant(state, create_session_grant(answered->request.capability, answered->request.scope).value());
  ASSERT_TRUE(first.get().at("ok").get<bool>());
  ASSERT_EQ(session_grants(state).size(), 1u);
  EXPECT_NE(snapshot_app_state(state).session_grants.size(), 0u);

  // A fresh page keeps the first call's entries out of the second trace. The first call has
  // already finished, so nothing still writes to the old one.
  page = std::make_shared<testing::RecordingPageEvents>();
  JsonValue second = call("get_device_info", std::nullopt, "req-2");
  EXPECT_TRUE(second.at("ok").get<bool>()) << "the grant answers without asking";
  EXPECT_EQ(trace_of(*page).activities, std::vector<Pair>{kInspected});
  EXPECT_EQ(session_grants(state).size(), 1u);

  ASSERT_TRUE(remove_session_grant(state, session_grants(state)[0].id));
  std::future<JsonValue> third = start("get_device_info", std::nullopt, "req-3");
  EXPECT_EQ(next_pending().request_id, "req-3") << "a revoked grant asks again";
  // Without an answer the third call would stay in its wait, and `get()` below would block until
  // the time limit.
  answer_next(ApprovalDecision::deny);
  EXPECT_EQ(error_of(third.get()), kDenied);
}

TEST_F(GetDeviceInfo, ATrustModeThatApprovesRoutineCallsAsksNobody) {
  set_policy(Capability::get_device_info, PermissionPolicy::ask);
  TrustScope scope;
  scope.authority = build_authority_scope(SandboxScope::workspace, scratch.path(), {}).value();
  scope.policy = default_workspace_trust_policy("ws_1", scratch.path());
  // The policy is still ask, and nobody is there to answer. Changing the mode alone lets the call
  // through, and the page gets no waiting entry.
  scope.policy.mode = TrustMode::approve_for_me;
  JsonValue envelope = poll_executor_in_trust_scope(scope, [&] { return call("get_device_info"); });
  EXPECT_TRUE(envelope.at("ok").get<bool>()) << error_of(envelope);
  EXPECT_EQ(trace_of(*page).activities, std::vector<Pair>{kInspected});
}

TEST_F(GetDeviceInfo, ADisconnectWhileWaitingEndsAsATimeOut) {
  set_policy(Capability::get_device_info, PermissionPolicy::ask);
  std::future<JsonValue> result = start("get_device_info");
  // Makes sure the request is registered before the disconnect, so that the disconnect ends a wait
  // that has already begun.
  next_pending();
  request_disconnect(state);
  JsonValue envelope = result.get();

  EXPECT_EQ(error_of(envelope), test::kApprovalTimeout);
  EXPECT_EQ(trace_of(*page).activities,
            (std::vector<Pair>{kWaiting, {"error", "Approval timed out after 60s for get_device_info"}}));
  EXPECT_TRUE(list_pending_approvals(*state.approvals).empty());
}

TEST_F(GetDeviceInfo, AnApprovedAnswerShowsTheSettingsOfThatMoment) {
  set_policy(Capability::get_device_info, PermissionPolicy::ask);
  std::future<JsonValue> result = start("get_device_info");
  ApprovalRequest request = next_pending();
  EXPECT_EQ(request.requester_login, "authorized-user") << "no GitHub login is set";
  // Changed after the request and before the answer. The third root must appear in the result,
  // which shows that the settings are read after the approval and not when the call arrives.
  set_roots({"/srv/projects", "/home/me/code", "/added/while/waiting"});
  ASSERT_TRUE(answer_pending_approval(*state.approvals, request.approval_id, ApprovalDecision::allow_once));
  JsonValue envelope = result.get();

  ASSERT_TRUE(envelope.at("ok").get<bool>()) << error_of(envelope);
  EXPECT_EQ(envelope.at("result").at("allowed_roots"),
            JsonValue::parse(R"(["/srv/projects","/home/me/code","/added/while/waiting"])"));
}

TEST_F(GetDeviceInfo, CallsWaitingTogetherEachGetTheirOwnAnswer) {
  set_policy(Capability::get_device_info, PermissionPolicy::ask);
  std::future<JsonValue> first = start("get_device_info", std::nullopt, "req-1");
  ApprovalRequest one = next_pending();
  std::future<JsonValue> second = start("get_device_info", std::nullopt, "req-2");
  // The first request is still pending, so its id is passed to be skipped; otherwise the same
  // request could be returned twice.
  ApprovalRequest two = next_pending({one.approval_id});
  ASSERT_NE(one.request_id, two.request_id);
  // Answered in the reverse order of asking, and differently, so an answer matched by order
  // instead of by approval id would give the wrong results.
  ASSERT_TRUE(answer_pending_approval(*state.approvals, two.approval_id, ApprovalDecision::deny));
  ASSERT_TRUE(answer_pending_approval(*state.approvals, one.approval_id, ApprovalDecision::allow_once));

  // Pairs each future with the request it made. A future can be read once only; the conditional
  // evaluates one branch, so the two lines together read each future exactly once.
  JsonValue by_one = one.request_id == "req-1" ? first.get() : second.get();
  JsonValue by_two = one.request_id == "req-1" ? second.get() : first.get();
  EXPECT_TRUE(by_one.at("ok").get<bool>());
  EXPECT_EQ(error_of(by_two), kDenied);
}

}  // namespace
}  // namespace tessarune
