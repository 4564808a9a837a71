/*
 * Tests permission checks for actions built from several sub-capabilities, their constituents. The
 * first test pins which constituents an action lists for a given input; the table test then turns
 * policies, trust mode and session grants into one decision. A denied constituent wins; otherwise
 * one that asks makes the whole action ask, unless the trust mode or a covering grant allows it.
 * The table cases share one registry, so an approval left pending is discarded before the next
 * case. The last test covers two denials that do not come from policies: the workspace boundary
 * and the lifecycle check.
 */
#include "permissions/composite_permissions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "permissions/approval_context.h"
#include "permissions/composite_constituents.h"
#include "permissions/permission_test_support.h"
#include "permissions/session_grants.h"
#include "support/temp_folder.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using C = Capability;
using K = ContextSectionKind;
using testing::describe;
using testing::evaluate_in_sink;
using testing::TempFolder;
using testing::workspace_scope;

std::vector<std::string> names(const std::vector<Capability>& capabilities) {
  std::vector<std::string> out;
  for (Capability c : capabilities) out.emplace_back(capability_name(c));
  return out;
}

// No section list and an empty one are different inputs: nullopt yields all seven constituents,
// while an empty vector yields just inspect_workspace and build_context, which every build_context
// list here contains.
TEST(CompositeConstituents, BuildContextFollowsTheRequestedSections) {
  using V = std::vector<std::string>;
  EXPECT_EQ(names(list_build_context_constituents(std::nullopt)),
            (V{"read_file", "inspect_workspace", "get_task_state", "get_task_history", "get_checkpoint",
               "list_memories", "build_context"}));
  EXPECT_EQ(names(list_build_context_constituents(std::vector<K>{})), (V{"inspect_workspace", "build_context"}));
  EXPECT_EQ(names(list_build_context_constituents(std::vector<K>{K::workspace_header, K::dev_state_summary})),
            (V{"inspect_workspace", "build_context"}));
  // git_drift brings in the task state and the checkpoint; naming it twice adds them once.
  EXPECT_EQ(names(list_build_context_constituents(std::vector<K>{K::git_drift, K::git_drift})),
            (V{"inspect_workspace", "get_task_state", "get_checkpoint", "build_context"}));
  // The output keeps its own order, not that of the request: active_memories is asked for first,
  // yet list_memories comes after read_file.
  EXPECT_EQ(names(list_build_context_constituents(std::vector<K>{K::active_memories, K::instruction_docs})),
            (V{"read_file", "inspect_workspace", "list_memories", "build_context"}));
  EXPECT_EQ(names(list_execute_retention_stage_b_constituents(false)),
            (V{"list_memories", "list_tasks", "list_checkpoints", "get_task_history", "get_retention_policy"}));
  // Passing true adds forget_memory as the last entry. With false it is absent, which is why a
  // policy on it has no effect on stage B there.
  EXPECT_EQ(names(list_execute_retention_stage_b_constituents(true)).back(), "forget_memory");
}

class CompositePermissions : public ::testing::Test {
 protected:
  // Declared before work because members are initialised in order and make_dir is called on this
  // object.
  TempFolder temp;
  fs::path work = temp.make_dir("work");
  SharedApprovalRegistry registry = create_approval_registry();
};

TEST_F(CompositePermissions, DenyPassesAskPathsTrustModesAndGrants) {
  using Evaluate = std::function<PermissionDecision(ApprovalRegistry&, const CompositePermissionQuery&)>;
  // Captures the section list by value, since the returned evaluator is stored in the case table
  // and runs after this factory call has ended.
  auto build_context = [](std::optional<std::vector<K>> sections) -> Evaluate {
    return [sections](ApprovalRegistry& r, const CompositePermissionQuery& q) {
      return evaluate_build_context_permission(r, q, sections);
    };
  };
  auto stage_b = [](bool archives) -> Evaluate {
    return [archives](ApprovalRegistry& r, const CompositePermissionQuery& q) {
      return evaluate_execute_retention_stage_b_permission(r, q, archives);
    };
  };
  const Evaluate resume = evaluate_resume_workspace_permission;
  const Evaluate plan = evaluate_plan_retention_permission;
  const Evaluate stage_a = evaluate_execute_retention_stage_a_permission;
  // The constituent list has states to keep apart: for build_context, nullopt covers whatever
  // asks, while a filled list covers only the constituents it names. resume_workspace does not
  // look at it, so even an empty list allows there.
  auto grant = [](Capability capability, GrantScope scope, std::optional<std::vector<Capability>> constituents) {
    SessionGrant made = create_session_grant(capability, std::move(scope)).value();
    made.approved_constituents = std::move(constituents);
    return made;
  };

  struct Case {
    std::string name;
    Evaluate evaluate;
    std::vector<std::pair<Capability, PermissionPolicy>> policies;  // over the defaults, all set to allow
    // Empty means that no trust scope is installed for the case, so neither a boundary nor a mode
    // applies.
    std::optional<TrustMode> mode;
    bool with_path;
    std::vector<SessionGrant> grants;
    // The text describe returns: allowed with its source, denied with its reason, or ask with what
    // is shown to the user. <work> is swapped for the real temporary folder before comparing.
    std::string decision;
  };
  constexpr auto ask = PermissionPolicy::ask;
  constexpr auto deny = PermissionPolicy::deny;
  // A denial names the first denied constituent in the action's own order, not in that of the
  // policies: plan_retention is given list_tasks first and still names inspect_workspace. Approval
  // needs every asking constituent covered: with read_file and list_memories on ask, a grant
  // naming read_file alone still ends in ask:Build Context, while one without a list allows both.
  // Stages A and B share the execute_retention grant capability. Both still ask under
  // approve_for_me, although plan_retention passes there as auto_safe.
  const std::vector<Case> cases = {
      {"a section not asked for cannot deny", build_context(std::vector<K>{K::workspace_header}),
       {{C::list_memories, deny}}, {}, false, {}, "allowed:base_policy"},
      {"the first denied constituent in capability order", build_context(std::nullopt),
       {{C::read_file, deny}, {C::list_memories, deny}}, {}, false, {},
       "denied:Build context is denied because sub-capability 'read_file' is denied by your local desktop policy."},
      {"plan_retention names its list's first", plan, {{C::list_tasks, deny}, {C::inspect_workspace, deny}}, {},
       false, {},
       "denied:Plan retention is denied because sub-capability 'inspect_workspace' is denied by your local desktop "
       "policy."},
      {"resume_workspace deny", resume, {{C::get_checkpoint, deny}}, {}, false, {},
       "denied:Resume workspace is denied because sub-capability 'get_checkpoint' is denied by your local desktop "
       "policy."},
      {"stage A deny", stage_a, {{C::get_retention_run, deny}}, {}, false, {},
       "denied:Execute retention (Stage A) is denied because sub-capability 'get_retention_run' is denied by your "
       "local desktop policy."},
      {"stage B deny", stage_b(true), {{C::forget_memory, deny}}, {}, false, {},
       "denied:Execute retention (Stage B) is denied because sub-capability 'forget_memory' is denied by your local "
       "desktop policy."},
      {"stage B without archival ignores forget_memory", stage_b(false), {{C::forget_memory, ask}}, {}, false, {},
       "allowed:base_policy"},
      {"stage B is not approved for me", stage_b(false), {{C::list_memories, ask}}, TrustMode::approve_for_me, false,
       {}, "ask:Execute Retention"},
      {"stage B under full access", stage_b(false), {{C::list_memories, ask}}, TrustMode::full_access, false, {},
       "allowed:full_access"},
      {"stage A is not approved for me", stage_a, {{C::execute_retention, ask}}, TrustMode::approve_for_me, false, {},
       "ask:Execute Retention"},
      {"build_context approved for me", build_context(std::nullopt), {{C::read_file, ask}}, TrustMode::approve_for_me,
       true, {}, "allowed:auto_safe"},
      {"plan_retention approved for me", plan, {{C::plan_retention, ask}}, TrustMode::approve_for_me, false, {},
       "allowed:auto_safe"},
      {"resume_workspace guarded asks", resume, {{C::resume_workspace, ask}}, TrustMode::guarded, false, {},
       "ask:Resume Workspace"},
      {"the path is the target", plan, {{C::list_memories, ask}}, std::nullopt, true, {}, "ask:<work>"},
      {"a grant listing the asked constituent", build_context(std::nullopt), {{C::read_file, ask}}, {}, false,
       {grant(C::build_context, GrantScope::device(), std::vector<C>{C::read_file})}, "allowed:session_grant"},
      {"a grant missing an asked constituent", build_context(std::nullopt),
       {{C::read_file, ask}, {C::list_memories, ask}}, {}, false,
       {grant(C::build_context, GrantScope::device(), std::vector<C>{C::read_file})}, "ask:Build Context"},
      {"a grant without a constituent list", build_context(std::nullopt),
       {{C::read_file, ask}, {C::list_memories, ask}}, {}, false,
       {grant(C::build_context, GrantScope::device(), std::nullopt)}, "allowed:session_grant"},
      {"a device grant covers stage A with a path", stage_a, {{C::execute_retention, ask}}, {}, true,
       {grant(C::execute_retention, GrantScope::device(), std::vector<C>{C::execute_retention})},
       "allowed:session_grant"},
      {"a device grant covers stage B", stage_b(true), {{C::forget_memory, ask}}, {}, false,
       {grant(C::execute_retention, GrantScope::device(), std::vector<C>{C::forget_memory})}, "allowed:session_grant"},
      {"resume grants ignore constituents", resume, {{C::get_task_state, ask}}, {}, true,
       {grant(C::resume_workspace, GrantScope::directory("<work>"), std::vector<C>{})}, "allowed:session_grant"},
      {"a directory grant needs a path", plan, {{C::list_tasks, ask}}, {}, false,
       {grant(C::plan_retention, GrantScope::directory("<work>"), std::nullopt)}, "ask:Plan Retention"},
      {"an exact_path grant never covers", plan, {{C::list_tasks, ask}}, {}, true,
       {grant(C::plan_retention, GrantScope::exact_path("<work>"), std::nullopt)}, "ask:<work>"},
      {"a grant of another action", plan, {{C::list_tasks, ask}}, {}, false,
       {grant(C::build_context, GrantScope::device(), std::nullopt)}, "ask:Plan Retention"},
  };
  // Replaces the first <work> only, 6 being its length. Text without it comes back unchanged, so
  // fixed messages can pass through as well.
  auto substitute = [&](std::string text) {
    if (auto at = text.find("<work>"); at != std::string::npos) text.replace(at, 6, work.string());
    return text;
  };
  // Taken by value because the loop rewrites the grant paths and the table is const.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    CompositePermissionQuery q;
    // Allow is set on every capability first and the case's policies go on top, so an ask or deny
    // comes from the case alone and not from the default configuration.
    for (Capability capability : all_capabilities()) q.config.set_policy(capability, PermissionPolicy::allow);
    for (auto [capability, policy] : c.policies) q.config.set_policy(capability, policy);
    for (SessionGrant& g : c.grants) g.scope.path = substitute(g.scope.path.string());
    q.session_grants = c.grants;
    if (c.with_path) q.target_path = work;
    q.request_id = "req-1";
    q.requester_login = "octocat";
    std::optional<TrustScope> scope;
    if (c.mode) scope = workspace_scope(work, *c.mode);
    auto [decision, record] = evaluate_in_sink(scope, [&] { return c.evaluate(*registry, q); });
    EXPECT_EQ(describe(decision), substitute(c.decision));
    EXPECT_EQ(describe(record), "none");  // composite evaluators record nothing of their own
    if (auto* asked = std::get_if<PermissionApprovalRequired>(&decision)) {
      EXPECT_FALSE(asked->request.diff_preview);
      EXPECT_FALSE(asked->request.command_line);
      discard_pending_approval(*registry, asked->request.approval_id);
    }
  }
}

TEST_F(CompositePermissions, TheScopeBoundaryAndTheLifecycleCheckApply) {
  fs::path outside = temp.make_dir("outside");
  CompositePermissionQuery q;
  q.config = default_permission_config();
  q.target_path = outside;
  // Full access does not lift the boundary: outside is a sibling of work, so the mode that allows
  // asking actions elsewhere still ends in a denial here.
  auto [denied, record] = evaluate_in_sink(workspace_scope(work, TrustMode::full_access), [&] {
    return evaluate_plan_retention_permission(*registry, q);
  });
  EXPECT_EQ(describe(denied),
            "denied:SCOPE_BOUNDARY: Path '" + outside.string() + "' is outside the selected Workspace authority scope");

  q.target_path = work;
  // With the target back inside work, the failing lifecycle check decides. It is the second
  // argument of the scope, and its error text follows OPERATION_LIFECYCLE in the denial.
  auto refused = run_in_approval_scope(
      "op-1", [] { return Result<void>(fail("OPERATION_TERMINAL: gone")); }, nullptr, nullptr, nullptr,
      [&] { return describe(evaluate_plan_retention_permission(*registry, q)); });
  EXPECT_EQ(refused.output, "denied:OPERATION_LIFECYCLE: OPERATION_TERMINAL: gone");
  EXPECT_FALSE(refused.decision);  // an amendment touches only a record that is there
}

}  // namespace
}  // namespace tessarune
