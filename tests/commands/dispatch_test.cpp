// The dispatcher in process: argument reading, which thread answers, and the bodies
// that need a pending approval, which only a running tool call makes otherwise.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "commands/command_arguments.h"
#include "commands/dispatch.h"
#include "permissions/approval_registry.h"
#include "permissions/session_grants.h"
#include "records/json/record_reader.h"
#include "records/trust_records.h"
#include "state/state_test_support.h"
#include "support/recording_page_events.h"
#include "support/temp_dir.h"

namespace tessarune {
namespace {

using testing::RecordingPageEvents;

// The decision sent to a waiting tool call, if one was.
std::optional<ApprovalDecision> received(ApprovalAnswerReceiver& receiver) {
  std::optional<ApprovalDecision> decision;
  (void)receiver.wait_for(std::chrono::milliseconds(0), decision);
  return decision;
}

TEST(CommandArguments, ReadsTheNamedMemberAsItsType) {
  JsonValue args = {{"text", ""}, {"number", 5}, {"mode", "approve_for_me"}, {"scope", "Device"}};
  EXPECT_EQ(read_command_argument<std::string>(args, "cmd", "text"), std::string());
  EXPECT_EQ(read_command_argument<TrustMode>(args, "cmd", "mode"), TrustMode::approve_for_me);

  struct Case {
    JsonValue args;
    std::string key;
    std::string error;
  };
  const std::vector<Case> refused = {
      {args, "missing", "Missing argument 'missing' of command 'cmd'"},
      {args, "Text", "Missing argument 'Text' of command 'cmd'"},
      {JsonValue::array({"text"}), "text", "Missing argument 'text' of command 'cmd'"},
      {JsonValue(nullptr), "text", "Missing argument 'text' of command 'cmd'"},
      {args, "number", "Invalid argument 'number' of command 'cmd': invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : refused) {
    Result<std::string> read = read_command_argument<std::string>(c.args, "cmd", c.key);
    ASSERT_FALSE(read) << c.key;
    EXPECT_EQ(read.error(), c.error);
  }
  Result<SandboxScope> scope = read_command_argument<SandboxScope>(args, "cmd", "scope");
  ASSERT_FALSE(scope);
  EXPECT_EQ(scope.error(),
            "Invalid argument 'scope' of command 'cmd': unknown variant `Device`, expected one of `workspace`, "
            "`allowed_roots`, `device`");
}

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { runtime_.start_task = [this](std::function<void()> task) { tasks_.push_back(task); }; }

  // Dispatches and answers what the call answered at once (none when it did not),
  // its text parsed; the text itself is kept in answer_text_.
  std::optional<Result<JsonValue>> dispatch(std::string_view command, const JsonValue& args = JsonValue::object()) {
    std::optional<Result<JsonText>> answer;
    handled_ = dispatch_invoke_command(
        command, args, page_, state_, [&answer](Result<JsonText> a) { answer = std::move(a); }, runtime_);
    if (!answer) return std::nullopt;
    if (!*answer) return Result<JsonValue>(fail(answer->error()));
    answer_text_ = (*answer)->text;
    return parse_json_text(answer_text_);
  }
  std::string answer_text_;

  test::ScratchDir scratch_;
  std::shared_ptr<test::MemoryCredentialStore> store_ = std::make_shared<test::MemoryCredentialStore>();
  AppState state_ = test::bare_state(store_, scratch_.path() / "history");
  std::shared_ptr<RecordingPageEvents> page_ = std::make_shared<RecordingPageEvents>();
  CommandRuntime runtime_;
  std::vector<std::function<void()>> tasks_;
  bool handled_ = false;
};

TEST_F(DispatchTest, UnknownNamesAreLeftToTheShell) {
  for (std::string_view name : {"Get_State", "get_state\n", "", "getState"}) {
    EXPECT_FALSE(dispatch(name)) << name;
    EXPECT_FALSE(handled_) << name;
  }
  EXPECT_EQ(unknown_command_error("Get_State"), "Unknown command 'Get_State'");
}

TEST_F(DispatchTest, SignInCommandsAnswerFromTheirTask) {
  // The handler returns at once; the task reads the arguments and answers.
  std::optional<Result<JsonText>> answer;
  EXPECT_TRUE(dispatch_invoke_command(
      "poll_sign_in", JsonValue::object(), page_, state_, [&](Result<JsonText> a) { answer = std::move(a); },
      runtime_));
  EXPECT_FALSE(answer);
  ASSERT_EQ(tasks_.size(), 1u);
  tasks_[0]();
  ASSERT_TRUE(answer);
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error(), "Missing argument 'deviceCode' of command 'poll_sign_in'");
}

TEST_F(DispatchTest, OtherCommandsAnswerBeforeReturning) {
  std::optional<Result<JsonValue>> cleared = dispatch("clear_activity_log", {{"extra", 1}});
  ASSERT_TRUE(cleared && *cleared);
  EXPECT_EQ(**cleared, JsonValue(nullptr));
  std::optional<Result<JsonValue>> state = dispatch("get_state");
  ASSERT_TRUE(state && *state);
  EXPECT_EQ((**state)["config"]["device_id"], test::kTestDeviceId);
  // The state's own written text, keys in declared order, as the "bridge-state" event
  // carries it; the snapshot taken next has the next number.
  BridgeState next = snapshot_app_state(state_);
  EXPECT_EQ((**state)["sequence"], next.sequence - 1);
  next.sequence -= 1;
  EXPECT_EQ(answer_text_, *serialize_bridge_state(next));
  EXPECT_TRUE(answer_text_.starts_with(R"({"config":{"worker_url":)")) << answer_text_;
  EXPECT_TRUE(tasks_.empty());
  EXPECT_TRUE(page_->events().empty());
}

class RespondApproval : public DispatchTest {
 protected:
  std::string pending(Capability capability, GrantScope scope) {
    Result<RegisteredApproval> registered =
        register_approval_request(*state_.approvals, capability, "/w/file.txt", std::move(scope), "req-1", "octo", {});
    EXPECT_TRUE(registered);
    receivers_.push_back(std::move(registered->receiver));
    return registered->request.approval_id;
  }
  std::optional<Result<JsonValue>> respond(const std::string& id, const std::string& decision) {
    return dispatch("respond_approval", {{"approvalId", id}, {"decision", decision}});
  }
  std::vector<ApprovalAnswerReceiver> receivers_;
};

TEST_F(RespondApproval, AllowSessionGrantsTheCapabilityForItsScope) {
  std::string id = pending(Capability::write_file, GrantScope::directory("/w"));
  std::optional<Result<JsonValue>> answer = respond(id, "Allow_Session");
  ASSERT_TRUE(answer && *answer) << (answer ? answer->error() : "no answer");
  JsonValue grants = (**answer)["session_grants"];
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0]["capability"], "write_file");
  EXPECT_EQ(grants[0]["scope"], JsonValue({{"type", "directory"}, {"path", "/w"}}));
  EXPECT_EQ(received(receivers_[0]), ApprovalDecision::allow_session);
  std::vector<testing::PageEvent> events = page_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "bridge-state");
  EXPECT_NE(events[0].payload.find("\"write_file\""), std::string::npos);

  // Answered once only.
  answer = respond(id, "allow_session");
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error(), "Approval request not found or already handled");
  EXPECT_EQ(page_->events().size(), 1u);
}

// The page's grant is in place before the waiting call hears the answer, so the call's
// own grant, which may be narrower (the constituents of a composite action), is the one
// that remains.
TEST_F(RespondApproval, TheWaitingCallsOwnGrantReplacesThePages) {
  const GrantScope scope = GrantScope::directory("/w");
  std::string id = pending(Capability::build_context, scope);
  std::vector<SessionGrant> seen_on_waking;
  std::thread call([&, receiver = std::move(receivers_[0])]() mutable {
    std::optional<ApprovalDecision> decision;
    ASSERT_EQ(receiver.wait_for(std::chrono::seconds(30), decision), OneShotStatus::received);
    seen_on_waking = session_grants(state_);
    add_session_grant(state_,
                      create_session_grant_with_constituents(Capability::build_context, scope,
                                                             {Capability::get_task_state, Capability::build_context})
                          .value(),
                      0);
  });
  std::optional<Result<JsonValue>> answer = respond(id, "allow_session");
  call.join();
  ASSERT_TRUE(answer && *answer);
  ASSERT_EQ(seen_on_waking.size(), 1u);
  EXPECT_EQ(seen_on_waking[0].approved_constituents, std::nullopt);
  const std::vector<SessionGrant> grants = session_grants(state_);
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].approved_constituents,
            (std::vector<Capability>{Capability::get_task_state, Capability::build_context}));
}

TEST_F(RespondApproval, OtherAnswersGrantNothing) {
  std::string once = pending(Capability::write_file, GrantScope::exact_path("/w/a"));
  std::string denied = pending(Capability::write_file, GrantScope::exact_path("/w/b"));
  // A command is never granted for the session.
  std::string command = pending(Capability::run_command, GrantScope::device());
  // A retention execution is granted by its call, once both of its stages are answered.
  std::string retention = pending(Capability::execute_retention, GrantScope::directory("/w"));
  for (const auto& [id, decision] : std::vector<std::pair<std::string, std::string>>{
           {once, "ALLOW_ONCE"}, {denied, "deny"}, {command, "allow_session"}, {retention, "allow_session"}}) {
    std::optional<Result<JsonValue>> answer = respond(id, decision);
    ASSERT_TRUE(answer && *answer) << decision;
    EXPECT_EQ((**answer)["session_grants"], JsonValue::array()) << decision;
  }
  EXPECT_EQ(received(receivers_[0]), ApprovalDecision::allow_once);
  EXPECT_EQ(received(receivers_[1]), ApprovalDecision::deny);
  EXPECT_EQ(received(receivers_[2]), ApprovalDecision::allow_once);
  EXPECT_EQ(received(receivers_[3]), ApprovalDecision::allow_session);
  EXPECT_EQ(page_->events().size(), 4u);
}

TEST_F(RespondApproval, TheDecisionIsCheckedBeforeTheId) {
  std::string id = pending(Capability::write_file, GrantScope::device());
  for (const std::string decision : {"allow", "allow_forever", " deny", ""}) {
    std::optional<Result<JsonValue>> answer = respond(decision == "allow" ? id : "unknown-id", decision);
    ASSERT_TRUE(answer && !*answer) << decision;
    EXPECT_EQ(answer->error(), "Invalid approval decision '" + decision + "'");
  }
  // The request is still pending.
  EXPECT_EQ(list_pending_approvals(*state_.approvals).size(), 1u);
  EXPECT_TRUE(page_->events().empty());
}

TEST_F(RespondApproval, RevokingGrantsSendsTheState) {
  std::string first = pending(Capability::write_file, GrantScope::directory("/w"));
  std::string second = pending(Capability::read_file, GrantScope::device());
  ASSERT_TRUE(*respond(first, "allow_session"));
  ASSERT_TRUE(*respond(second, "allow_session"));
  std::string grant_id = session_grants(state_)[0].id;

  std::optional<Result<JsonValue>> answer = dispatch("revoke_session_grant", {{"grantId", grant_id}});
  ASSERT_TRUE(answer && *answer);
  ASSERT_EQ((**answer)["session_grants"].size(), 1u);
  EXPECT_EQ((**answer)["session_grants"][0]["capability"], "read_file");
  answer = dispatch("revoke_all_session_grants");
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ((**answer)["session_grants"], JsonValue::array());
  EXPECT_EQ(page_->events().size(), 4u);
}

}  // namespace
}  // namespace tessarune
