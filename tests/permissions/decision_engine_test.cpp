/*
 * Pins the order in which evaluate_tool_permission settles a single call. A deny policy ends it
 * first, then the workspace boundary, then an allow policy; what still asks can be allowed by a
 * session grant, an operation grant or the trust mode, and otherwise becomes a pending request in
 * the registry. Besides the decision, a record of policy, mode, risk, outcome and source goes to
 * the decision sink if one is installed. The later tests run the engine inside approval scopes,
 * where a lifecycle check can overturn an allowance and the operation's own grants count.
 */
#include "permissions/decision_engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "permissions/approval_context.h"
#include "permissions/operation_grants.h"
#include "permissions/permission_test_support.h"
#include "permissions/session_grants.h"
#include "platform/clock.h"
#include "support/temp_folder.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using C = Capability;
using testing::describe;
using testing::evaluate_in_sink;
using testing::TempFolder;
using testing::workspace_scope;

class DecisionEngine : public ::testing::Test {
 protected:
  TempFolder temp;
  fs::path work = temp.make_dir("work");
  fs::path outside = temp.make_dir("outside");
  SharedApprovalRegistry registry = create_approval_registry();

  // Starts from the default configuration and changes one policy, so a case turns on the
  // capability under test. With a target, the grant scope is rooted at work even when the target
  // lies outside it; without one it is the device.
  ToolPermissionQuery query(Capability capability, PermissionPolicy policy, std::optional<fs::path> target) {
    ToolPermissionQuery q;
    q.config = default_permission_config();
    q.config.set_policy(capability, policy);
    q.capability = capability;
    q.target_path = std::move(target);
    q.grant_scope = q.target_path ? GrantScope::filesystem_root(work) : GrantScope::device();
    q.request_id = "req-1";
    q.requester_login = "octocat";
    return q;
  }
};

TEST_F(DecisionEngine, OrderedStepsAndTheirRecords) {
  constexpr auto allow = PermissionPolicy::allow;
  constexpr auto ask = PermissionPolicy::ask;
  constexpr auto deny = PermissionPolicy::deny;
  const std::string outside_file = (outside / "a.txt").string();
  const std::string boundary =
      "SCOPE_BOUNDARY: Path '" + outside_file + "' is outside the selected Workspace authority scope";
  struct Case {
    std::string name;
    Capability capability;
    PermissionPolicy policy;
    std::optional<TrustMode> mode;  // none: no trust scope
    std::optional<fs::path> target;
    std::optional<std::string> command;
    // Counts for run_command. The other cases leave it at its zero value and still record routine,
    // high_risk or unknown, so their risk does not come from this field.
    RiskClass command_risk;
    std::vector<SessionGrant> grants;
    // After "ask:" stands what the user is shown: the command, the path or, when there is neither,
    // the action's label such as Device Info.
    std::string decision;
    // Policy, trust mode, risk, outcome and source, in that order. A call without a trust scope is
    // recorded as guarded.
    std::string record;
  };
  auto grant = [](Capability capability, GrantScope scope) {
    return create_session_grant(capability, std::move(scope)).value();
  };
  // Similar cases differ in few inputs to show which step decides. Reading outside/a.txt under an
  // allow policy is denied with a full_access scope and allowed with none, so the boundary exists
  // only while a trust scope is installed. Under approve_for_me routine risk passes: write_file is
  // allowed as auto_safe, while register_workspace at high_risk and abandon_task at unknown both
  // ask. A session grant must name the same capability, so one for stat_file does nothing for
  // read_file, and run_command asks even with a device grant of its own.
  const std::vector<Case> cases = {
      {"deny before any path check", C::read_file, deny, TrustMode::guarded, outside / "a.txt", {}, {}, {},
       "denied:Action 'read_file' is denied by your local desktop policy.", "deny|guarded|routine|denied|base_policy"},
      {"allow outside the scope", C::read_file, allow, TrustMode::full_access, outside / "a.txt", {}, {}, {},
       "denied:" + boundary, "allow|full_access|high_risk|denied|scope_boundary"},
      {"ask outside the scope", C::write_file, ask, TrustMode::full_access, outside / "a.txt", {}, {}, {},
       "denied:" + boundary, "ask|full_access|high_risk|denied|scope_boundary"},
      {"allow without a scope", C::read_file, allow, std::nullopt, outside / "a.txt", {}, {}, {},
       "allowed:base_policy", "allow|guarded|routine|allowed|base_policy"},
      {"session grant", C::read_file, ask, TrustMode::guarded, work / "a.txt", {}, {},
       {grant(C::read_file, GrantScope::filesystem_root(work))}, "allowed:session_grant",
       "ask|guarded|routine|allowed|session_grant"},
      {"session grant of another capability", C::read_file, ask, TrustMode::guarded, work / "a.txt", {}, {},
       {grant(C::stat_file, GrantScope::filesystem_root(work))}, "ask:" + (work / "a.txt").string(),
       "ask|guarded|routine|approval_required|interactive_approval"},
      {"run_command ignores session grants", C::run_command, ask, TrustMode::guarded, {}, "git status",
       RiskClass::routine, {grant(C::run_command, GrantScope::device())}, "ask:git status",
       "ask|guarded|routine|approval_required|interactive_approval"},
      {"file mutations are routine", C::write_file, ask, TrustMode::approve_for_me, work / "a.txt", {}, {}, {},
       "allowed:auto_safe", "ask|approve_for_me|routine|allowed|auto_safe"},
      {"register_workspace is high risk", C::register_workspace, ask, TrustMode::approve_for_me, work, {}, {}, {},
       "ask:" + work.string(), "ask|approve_for_me|high_risk|approval_required|interactive_approval"},
      {"abandon_task is of unknown risk", C::abandon_task, ask, TrustMode::approve_for_me, {}, {}, {}, {},
       "ask:Abandon Task", "ask|approve_for_me|unknown|approval_required|interactive_approval"},
      {"a routine command", C::run_command, ask, TrustMode::approve_for_me, work, "cargo test", RiskClass::routine,
       {}, "allowed:auto_safe", "ask|approve_for_me|routine|allowed|auto_safe"},
      {"a risky command", C::run_command, ask, TrustMode::approve_for_me, {}, "git push", RiskClass::high_risk, {},
       "ask:git push", "ask|approve_for_me|high_risk|approval_required|interactive_approval"},
      {"full access", C::create_file, ask, TrustMode::full_access, work / "new.txt", {}, {}, {},
       "allowed:full_access", "ask|full_access|routine|allowed|full_access"},
      {"no path and no command", C::get_device_info, ask, std::nullopt, {}, {}, {}, {}, "ask:Device Info",
       "ask|guarded|routine|approval_required|interactive_approval"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolPermissionQuery q = query(c.capability, c.policy, c.target);
    q.command = c.command;
    q.command_risk = c.command_risk;
    q.session_grants = c.grants;
    std::optional<TrustScope> scope;
    if (c.mode) scope = workspace_scope(work, *c.mode);
    auto [decision, record] = evaluate_in_sink(scope, [&] { return evaluate_tool_permission(*registry, q); });
    EXPECT_EQ(describe(decision), c.decision);
    EXPECT_EQ(describe(record), c.record);
    bool asked = std::holds_alternative<PermissionApprovalRequired>(decision);
    // An approval that is asked for is also registered, and no other outcome leaves one behind.
    // The count can be 1 or 0 per case only because the next line takes the request out again.
    EXPECT_EQ(list_pending_approvals(*registry).size(), asked ? 1u : 0u);
    if (asked) discard_pending_approval(*registry, std::get<PermissionApprovalRequired>(decision).request.approval_id);
  }
}

TEST_F(DecisionEngine, TheRegisteredRequestCarriesTheCallsDetails) {
  ToolPermissionQuery q = query(C::patch_file, PermissionPolicy::ask, work / "a.txt");
  // Replaces the root scope set by the helper, so the exact_path kind checked below comes from
  // this assignment.
  q.grant_scope = GrantScope::exact_path(work / "a.txt");
  q.details.diff_preview = "- old\n+ new";
  q.details.added_lines = 1;
  q.details.removed_lines = 1;
  auto decision = evaluate_tool_permission(*registry, q);
  ASSERT_TRUE(std::holds_alternative<PermissionApprovalRequired>(decision));
  const ApprovalRequest& request = std::get<PermissionApprovalRequired>(decision).request;
  EXPECT_EQ(request.capability, C::patch_file);
  EXPECT_EQ(request.request_id, "req-1");
  EXPECT_EQ(request.requester_login, "octocat");
  EXPECT_EQ(request.scope.kind, GrantScopeKind::exact_path);
  EXPECT_EQ(request.diff_preview, "- old\n+ new");
  EXPECT_TRUE(request.is_mutation);
  EXPECT_EQ(list_pending_approvals(*registry).at(0).approval_id, request.approval_id);
}

TEST_F(DecisionEngine, ATargetThatIsNoUtf8IsShownLossily) {
  // The byte 0xE9 followed by a dot is not valid UTF-8. The request is still made, with the bad
  // byte shown as U+FFFD, whose UTF-8 form is EF BF BD. No trust scope is installed, so a target
  // outside work is not refused.
  ToolPermissionQuery q = query(C::read_file, PermissionPolicy::ask, fs::path("/r/caf\xE9.txt"));
  auto decision = evaluate_tool_permission(*registry, q);
  EXPECT_EQ(describe(decision), "ask:/r/caf\xEF\xBF\xBD.txt");
}

TEST_F(DecisionEngine, WithoutASinkNothingIsRecordedAnywhere) {
  // The legacy command road: a trust scope but no sink and no approval context.
  TrustScopeSlot::Scope scope(workspace_scope(work, TrustMode::full_access));
  // The mode alone settles it: full_access allows the write although there is nowhere to put the
  // record, so a missing sink must not be an error.
  auto decision = evaluate_tool_permission(*registry, query(C::write_file, PermissionPolicy::ask, work / "a.txt"));
  EXPECT_EQ(describe(decision), "allowed:full_access");
  EXPECT_EQ(DecisionSinkSlot::current(), nullptr);
}

TEST_F(DecisionEngine, ALifecycleRefusalTurnsAnAllowanceIntoADenial) {
  ToolPermissionQuery q = query(C::read_file, PermissionPolicy::ask, work / "a.txt");
  // Turns the ask policy into an allowance, so that the lifecycle refusal has something to
  // overturn.
  q.session_grants = {create_session_grant(C::read_file, GrantScope::filesystem_root(work)).value()};
  auto refuse = [] { return Result<void>(fail("INVALID_AUTHORIZED_STATE: Operation 'op-1' cannot begin")); };
  auto scoped = run_in_approval_scope("op-1", refuse, nullptr, nullptr, nullptr,
                                      [&] { return describe(evaluate_tool_permission(*registry, q)); });
  EXPECT_EQ(scoped.output, "denied:OPERATION_LIFECYCLE: INVALID_AUTHORIZED_STATE: Operation 'op-1' cannot begin");
  // The record made for the session grant is amended, not replaced: ask, guarded and routine stay,
  // and only outcome and source change.
  EXPECT_EQ(describe(scoped.decision), "ask|guarded|routine|denied|operation_lifecycle");

  int checks = 0;
  auto proceed = [&] {
    ++checks;
    return Result<void>();
  };
  auto allowed = run_in_approval_scope("op-1", proceed, nullptr, nullptr, nullptr,
                                       [&] { return describe(evaluate_tool_permission(*registry, q)); });
  EXPECT_EQ(allowed.output, "allowed:session_grant");
  EXPECT_EQ(checks, 1);
}

TEST_F(DecisionEngine, AnOperationGrantAllowsTheSameRequestAndCapabilityOnly) {
  add_operation_grant(*registry, "op-1", "req-1", C::write_file, GrantScope::exact_path(work / "a.txt"),
                      unix_millis_now());
  // Puts a fresh scope around each evaluation and joins decision and record with a slash, so one
  // string shows both. The scope supplies the operation id; the query supplies the request id and
  // the capability.
  auto evaluate = [&](std::string operation, std::string request_id, Capability capability) {
    ToolPermissionQuery q = query(capability, PermissionPolicy::ask, work / "a.txt");
    q.request_id = std::move(request_id);
    auto scoped = run_in_approval_scope(std::move(operation), nullptr, nullptr, nullptr, nullptr,
                                        [&] { return describe(evaluate_tool_permission(*registry, q)); });
    return scoped.output + " / " + describe(scoped.decision);
  };
  EXPECT_EQ(evaluate("op-1", "req-1", C::write_file), "allowed:operation_grant / ask|guarded|routine|allowed|operation_grant");
  // Both ids have to match: changing the request or the operation alone brings back the question.
  // Four characters are compared because the rest is the target path.
  EXPECT_EQ(evaluate("op-1", "req-2", C::write_file).substr(0, 4), "ask:");
  EXPECT_EQ(evaluate("op-2", "req-1", C::write_file).substr(0, 4), "ask:");
  // Outside any operation no operation grant is consulted.
  EXPECT_EQ(describe(evaluate_tool_permission(*registry, query(C::write_file, PermissionPolicy::ask, work / "a.txt")))
                .substr(0, 4),
            "ask:");
}

}  // namespace
}  // namespace tessarune
