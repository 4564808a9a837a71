/*
 * Judges composite calls by running one shared sequence, evaluate_composite, over a CompositeRule
 * that each public evaluator fills in. The sequence tries the constituent policies and the scope
 * boundary for a denial, then the policies, the trust mode and the session grants for an
 * allowance, and registers an approval request when none of these decides. Allowances pass through
 * check_operation_lifecycle, which can still turn them into a denial.
 */
#include "permissions/composite_permissions.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "permissions/composite_constituents.h"
#include "permissions/decision_steps.h"
#include "trust/trust_scope.h"

namespace tessarune {
namespace {

using C = Capability;

// The text views point at string literals in the evaluators below, so they outlive the rule; text
// built at run time would need an owner that lives as long.
struct CompositeRule {
  Capability capability;
  std::vector<Capability> constituents;
  std::string_view deny_subject;  // "Build context" in the deny message
  std::string_view fixed_target;  // the request's target when the call has no path
};

PermissionDecision evaluate_composite(ApprovalRegistry& registry, const CompositePermissionQuery& query,
                                      const CompositeRule& rule) {
  // Runs before the trust mode and the grants, so neither can override a denied constituent.
  for (Capability constituent : rule.constituents)
    if (query.config.policy(constituent) == PermissionPolicy::deny)
      return PermissionDenied{std::string(rule.deny_subject) + " is denied because sub-capability '" +
                              std::string(capability_name(constituent)) +
                              "' is denied by your local desktop policy."};

  const std::optional<TrustScope> scope = current_trust_scope();
  if (std::optional<std::string> failure = check_scope_boundary(scope, query.target_path))
    return PermissionDenied{std::move(*failure)};

  const std::vector<Capability> asked = filter_asked_capabilities(query.config, rule.constituents);
  if (asked.empty()) return check_operation_lifecycle(DecisionSource::base_policy);

  // Unknown is the fallback for a composite without a fixed risk; as it is not routine,
  // approve_for_me then does not approve the call.
  TrustModeVerdict trusted =
      trust_mode_auto_approval(scope, query.target_path, capability_risk(rule.capability, RiskClass::unknown));
  if (trusted.boundary_failure) return PermissionDenied{std::move(*trusted.boundary_failure)};
  if (trusted.approved) return check_operation_lifecycle(*trusted.approved);

  // Grants come after the trust mode here, the reverse of evaluate_tool_permission, so full_access
  // is reported as the source even when a grant would also cover the call.
  const GrantTarget target = GrantTarget::resolve(query.target_path);
  for (const SessionGrant& grant : query.session_grants)
    if (composite_session_grant_covers(grant, rule.capability, target, asked))
      return check_operation_lifecycle(DecisionSource::session_grant);

  Result<RegisteredApproval> registered = register_approval_request(
      registry, rule.capability, approval_target_text(query.target_path, std::nullopt, rule.fixed_target),
      query.grant_scope, query.request_id, query.requester_login, ApprovalDetails{});
  if (!registered) return PermissionDenied{registered.error()};
  return PermissionApprovalRequired{std::move(registered->request), std::move(registered->receiver)};
}

bool scope_covers_composite(const GrantScope& scope, const GrantTarget& target) {
  if (!target.coverable()) return false;
  switch (scope.kind) {
    case GrantScopeKind::device:
      return true;
    case GrantScopeKind::filesystem_root:
    case GrantScopeKind::directory:
      // canonical() is read only after resolved() has passed, so a target that could not be
      // resolved is not covered by a path-bound grant.
      return target.resolved() && path_lies_under(target.canonical(), scope.path);
    case GrantScopeKind::exact_path:
      return false;
  }
  return false;
}

}  // namespace

// The grant's approved list is compared with the constituents that ask now, not with all of them.
// With approved {build_context, read_file}, a call where just read_file asks is covered; one where
// list_memories asks too is not. An empty asked list passes.
bool composite_session_grant_covers(const SessionGrant& grant, Capability composite, const GrantTarget& target,
                                    const std::vector<Capability>& asked_constituents) {
  if (grant.capability != composite || !scope_covers_composite(grant.scope, target)) return false;
  // A grant without an approved list is not limited by constituents, and resume_workspace skips
  // the comparison even when a list is there.
  if (composite == C::resume_workspace || !grant.approved_constituents) return true;
  const auto& approved = *grant.approved_constituents;
  return std::ranges::all_of(asked_constituents, [&](Capability asked) {
    return std::ranges::find(approved, asked) != approved.end();
  });
}

PermissionDecision evaluate_resume_workspace_permission(ApprovalRegistry& registry,
                                                        const CompositePermissionQuery& query) {
  return evaluate_composite(registry, query,
                            {C::resume_workspace, list_resume_workspace_constituents(), "Resume workspace",
                             "Resume Workspace"});
}

PermissionDecision evaluate_build_context_permission(
    ApprovalRegistry& registry, const CompositePermissionQuery& query,
    const std::optional<std::vector<ContextSectionKind>>& include_sections) {
  return evaluate_composite(registry, query,
                            {C::build_context, list_build_context_constituents(include_sections), "Build context",
                             "Build Context"});
}

PermissionDecision evaluate_plan_retention_permission(ApprovalRegistry& registry,
                                                      const CompositePermissionQuery& query) {
  return evaluate_composite(registry, query,
                            {C::plan_retention, list_plan_retention_constituents(), "Plan retention",
                             "Plan Retention"});
}

PermissionDecision evaluate_execute_retention_stage_a_permission(ApprovalRegistry& registry,
                                                                 const CompositePermissionQuery& query) {
  return evaluate_composite(registry, query,
                            {C::execute_retention, list_execute_retention_stage_a_constituents(),
                             "Execute retention (Stage A)", "Execute Retention"});
}

// Both stages are judged under execute_retention, so a session grant from one is considered for
// the other. An approved list holding just the stage A capabilities fails as soon as list_tasks
// asks here.
PermissionDecision evaluate_execute_retention_stage_b_permission(ApprovalRegistry& registry,
                                                                 const CompositePermissionQuery& query,
                                                                 bool archives_memories) {
  return evaluate_composite(registry, query,
                            {C::execute_retention, list_execute_retention_stage_b_constituents(archives_memories),
                             "Execute retention (Stage B)", "Execute Retention"});
}

}  // namespace tessarune
