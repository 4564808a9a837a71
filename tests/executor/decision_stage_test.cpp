// The decision stage as the other families use it: the harness texts, composite
// grants, the quieter stage of create_directory, and commands that are never granted
// for the session.

#include "operations/executor/decision_stage.h"

#include <gtest/gtest.h>

#include "executor/executor_test_support.h"
#include "permissions/composite_permissions.h"

namespace tessarune {
namespace {

using namespace std::chrono_literals;

using test::trace_of;
using Pair = std::pair<std::string, std::string>;

// Fixture for direct calls of the decision stage, with no action dispatch in front. The request
// id, the action and the two empty optionals are members, so they outlive an ExecutorCall built
// from them on the stage's thread.
class DecisionStage : public test::ExecutorTest {
 protected:
  const std::string request_id = "req-5";
  const std::string action = "list_workspaces";
  const std::optional<std::string> no_operation;
  const std::optional<JsonValue> no_params;

  OperationsContext operations;
  // Overwrites the shared `operations` member on the stage's thread, so two stages must not run
  // side by side; `run` keeps to this by waiting for the result before it returns. `page` and
  // `options` are read here too, so a test changes them before it calls `run`.
  ExecutorCall make_call() {
    operations = operations_context(state);
    return ExecutorCall{*page, operations, request_id, action, no_operation, ActionParams(no_params),
                        {},    "octocat",  options};
  }

  // These texts go to the page and are separate from the returned error: a denial emits "Denied by
  // user: list_workspaces" while the result carries "USER_DENIED: Action was denied by user".
  static DecisionTexts harness_texts() {
    DecisionTexts texts;
    texts.group = ApprovalTextGroup::harness;
    texts.blocked_prefix = "Blocked list_workspaces: ";
    texts.waiting = "Waiting for approval to list workspaces";
    texts.timed_out = "Approval timed out for list_workspaces";
    texts.denied = "Denied by user: list_workspaces";
    return texts;
  }

  // Runs the stage on its own thread while `user` answers.
  template <class User>
  DecisionStageResult run(const DecisionRequest& request, const DecisionTexts& texts, User&& user,
                          const PermissionEvaluator* evaluate = nullptr) {
    // The launch policy matters: a deferred task would start only at `get()`, after `user` had
    // already waited for a request that nobody had made. Capturing by reference works because the
    // stage is joined before this function's arguments go out of scope.
    auto stage = std::async(std::launch::async, [&] {
      ExecutorCall call = make_call();
      return evaluate ? run_decision_stage(call, request, texts, *evaluate) : run_decision_stage(call, request, texts);
    });
    user();
    return stage.get();
  }
};

TEST_F(DecisionStage, HarnessTextsHaveNoFullStop) {
  set_policy(Capability::list_workspaces, PermissionPolicy::ask);
  DecisionRequest request;
  request.capability = Capability::list_workspaces;

  DecisionStageResult denied = run(request, harness_texts(), [&] { answer_next(ApprovalDecision::deny); });
  EXPECT_EQ(denied.outcome, DecisionOutcome::user_denied);
  EXPECT_EQ(denied.error, "USER_DENIED: Action was denied by user");

  // Shortened only for the second run, so the denial above is not raced by a 30 ms limit. The
  // error still says 60 seconds, because its wording does not follow this option.
  options.approval_timeout = 30ms;
  DecisionStageResult expired = run(request, harness_texts(), [] {});
  EXPECT_EQ(expired.outcome, DecisionOutcome::no_answer);
  EXPECT_EQ(expired.error, "APPROVAL_TIMEOUT: Request was not approved within 60 seconds");

  // Both runs write to the same page, so the list holds two entries for the denial followed by two
  // for the time-out.
  EXPECT_EQ(trace_of(*page).activities, (std::vector<Pair>{{"info", "Waiting for approval to list workspaces"},
                                                           {"error", "Denied by user: list_workspaces"},
                                                           {"info", "Waiting for approval to list workspaces"},
                                                           {"error", "Approval timed out for list_workspaces"}}));
}

// Only `waiting` is set. The time-out still returns its error, but with no `timed_out` text the
// page gets nothing after the waiting entry.
TEST_F(DecisionStage, OutcomesWithoutATextEmitNoEntry) {
  set_policy(Capability::get_workspace_authority, PermissionPolicy::ask);
  DecisionRequest request;
  request.capability = Capability::get_workspace_authority;
  DecisionTexts texts;
  texts.waiting = "Waiting for approval to inspect authority for ws_1";
  options.approval_timeout = 30ms;
  DecisionStageResult result = run(request, texts, [] {});
  EXPECT_EQ(result.error, "APPROVAL_TIMEOUT: Request was not approved within 60 seconds");
  EXPECT_EQ(trace_of(*page).activities, (std::vector<Pair>{{"info", *texts.waiting}}));
}

TEST_F(DecisionStage, AWaitingEntryCanNameItsTarget) {
  set_policy(Capability::write_file, PermissionPolicy::ask);
  DecisionRequest request;
  request.capability = Capability::write_file;
  request.target_path = scratch / "a.txt";
  request.grant_scope = GrantScope::exact_path(scratch / "a.txt");
  // Drops the closing state event, which leaves three events: state, waiting entry, state. The
  // entry is therefore at index 1 below, and the size is asserted first so that the index is
  // valid.
  request.emit_state_at_end = false;
  DecisionTexts texts;
  texts.group = ApprovalTextGroup::file_tool;
  texts.waiting = "Waiting for approval to overwrite " + (scratch / "a.txt").string();
  texts.waiting_target = (scratch / "a.txt").string();
  DecisionStageResult result = run(request, texts, [&] { answer_next(ApprovalDecision::allow_once); });
  EXPECT_TRUE(result.proceeds());
  std::vector<testing::PageEvent> events = page->events();
  ASSERT_EQ(events.size(), 3u) << "state, waiting entry, state: no last state for this stage";
  JsonValue entry = parse_json_text(events[1].payload).value();
  EXPECT_EQ(entry.at("capability"), "write_file");
  EXPECT_EQ(entry.at("target"), (scratch / "a.txt").string());
  EXPECT_FALSE(entry.contains("change_id"));
}

TEST_F(DecisionStage, ACommandIsNeverGrantedForTheSession) {
  set_policy(Capability::run_command, PermissionPolicy::ask);
  DecisionRequest request;
  request.capability = Capability::run_command;
  request.target_path = scratch.path();
  request.grant_scope = GrantScope::directory(scratch.path());
  request.command = "git status";
  request.command_risk = RiskClass::routine;
  // The user answers `allow_session`, yet the stage reports `approved_once` and stores no grant,
  // so the next command has to be asked about again. The request shows the directory as its
  // target, not the command text.
  DecisionStageResult result = run(request, harness_texts(), [&] {
    ApprovalRequest asked = next_pending();
    EXPECT_EQ(asked.target, scratch.path().string());
    ASSERT_TRUE(answer_pending_approval(*state.approvals, asked.approval_id, ApprovalDecision::allow_session));
  });
  EXPECT_EQ(result.outcome, DecisionOutcome::approved_once);
  EXPECT_TRUE(session_grants(state).empty());
}

TEST_F(DecisionStage, ACompositeGrantRecordsItsConstituents) {
  set_policy(Capability::resume_workspace, PermissionPolicy::ask);
  DecisionRequest request;
  request.capability = Capability::resume_workspace;
  request.target_path = scratch.path();
  request.grant_scope = GrantScope::directory(scratch.path());
  // The capabilities that one session approval covers. They must come back on the stored grant in
  // this same order, since the vectors are compared element by element.
  request.session_constituents = std::vector<Capability>{Capability::resume_workspace, Capability::list_tasks};
  // Takes the place of the stage's default permission check. It is called on the stage's thread
  // and passed by pointer, so it has to live until `run` returns. The grants arrive by value and
  // are moved into the query.
  const PermissionEvaluator evaluate = [&](ApprovalRegistry& registry, const PermissionConfig& config,
                                           std::vector<SessionGrant> grants) {
    CompositePermissionQuery query{config,     std::move(grants), scratch.path(), GrantScope::directory(scratch.path()),
                                   request_id, "octocat"};
    return evaluate_resume_workspace_permission(registry, query);
  };
  DecisionStageResult result = run(
      request, harness_texts(), [&] { answer_next(ApprovalDecision::allow_session); }, &evaluate);
  EXPECT_EQ(result.outcome, DecisionOutcome::approved_for_session);
  ASSERT_EQ(session_grants(state).size(), 1u);
  EXPECT_EQ(session_grants(state)[0].approved_constituents, request.session_constituents);
  EXPECT_EQ(session_grants(state)[0].scope.path, scratch.path());
}

}  // namespace
}  // namespace tessarune
