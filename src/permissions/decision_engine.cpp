/*
 * Decides one tool call from its policy, scope boundary, grants and trust mode, and falls back to
 * asking the user. evaluate_tool_permission reads the task's trust scope once and hands it to the
 * steps, and a DecisionRecorder writes the verdict to the task's sink as an exit is taken. The
 * sink holds one record that later steps may amend, so recording comes before the lifecycle check
 * and before registration.
 */
#include "permissions/decision_engine.h"

#include <utility>

#include "permissions/approval_context.h"
#include "permissions/decision_sink.h"
#include "permissions/decision_steps.h"
#include "permissions/grant_scope_covers.h"
#include "permissions/operation_grants.h"
#include "trust/trust_scope.h"

namespace tessarune {
namespace {

// Records verdicts of one evaluation: the trust mode is that of the current trust
// scope, guarded without one.
class DecisionRecorder {
 public:
  DecisionRecorder(PermissionPolicy policy, const std::optional<TrustScope>& scope) : policy_(policy) {
    if (scope) mode_ = scope->policy.mode;
  }
  void record(RiskClass risk, std::string_view decision, DecisionSource source) const {
    record_trust_decision(
        TrustDecision{policy_, mode_, risk, std::string(decision), std::string(decision_source_text(source))});
  }

 private:
  PermissionPolicy policy_;
  TrustMode mode_ = TrustMode::guarded;
};

// The record must precede the lifecycle check: when the operation may no longer run, the check
// amends it to denied. In the reverse order the sink would end up saying allowed for a denied
// call.
PermissionDecision allow(const DecisionRecorder& recorder, RiskClass risk, DecisionSource source) {
  recorder.record(risk, "allowed", source);
  return check_operation_lifecycle(source);
}

std::optional<DecisionSource> find_grant(ApprovalRegistry& registry, const ToolPermissionQuery& query) {
  GrantTarget target = GrantTarget::resolve(query.target_path);
  // An operation grant is looked for only inside a durable operation, and before the run_command
  // exit below, so it can cover a command.
  if (const OperationApprovalContext* context = ApprovalContextSlot::current()) {
    if (find_operation_grant(registry, context->operation_id, query.request_id, query.capability, target))
      return DecisionSource::operation_grant;
  }
  if (query.capability == Capability::run_command) return std::nullopt;
  for (const SessionGrant& grant : query.session_grants)
    if (grant.capability == query.capability && grant_scope_covers(grant.scope, query.capability, target))
      return DecisionSource::session_grant;
  return std::nullopt;
}

PermissionDecision ask_the_user(ApprovalRegistry& registry, const ToolPermissionQuery& query,
                                const DecisionRecorder& recorder, RiskClass risk) {
  // Recorded first because amend_trust_decision changes an existing record; if registration fails,
  // there must be one to turn into denied.
  recorder.record(risk, "approval_required", DecisionSource::interactive_approval);
  std::string target = approval_target_text(query.target_path, query.command, capability_label(query.capability));
  Result<RegisteredApproval> registered =
      register_approval_request(registry, query.capability, std::move(target), query.grant_scope, query.request_id,
                                query.requester_login, query.details);
  if (!registered) {
    amend_trust_decision("denied", decision_source_text(DecisionSource::interactive_approval));
    return PermissionDenied{registered.error()};
  }
  return PermissionApprovalRequired{std::move(registered->request), std::move(registered->receiver)};
}

}  // namespace

PermissionDecision evaluate_tool_permission(ApprovalRegistry& registry, const ToolPermissionQuery& query) {
  const PermissionPolicy policy = query.config.policy(query.capability);
  const RiskClass risk = capability_risk(query.capability, query.command_risk);
  const std::optional<TrustScope> scope = current_trust_scope();
  const DecisionRecorder recorder(policy, scope);

  if (policy == PermissionPolicy::deny) {
    recorder.record(risk, "denied", DecisionSource::base_policy);
    return PermissionDenied{"Action '" + std::string(capability_name(query.capability)) +
                            "' is denied by your local desktop policy."};
  }
  // Checked ahead of the policy allow, so an allowed tool is still denied a target outside the
  // scope. The record carries high_risk whatever the capability's own risk is.
  if (std::optional<std::string> failure = check_scope_boundary(scope, query.target_path)) {
    recorder.record(RiskClass::high_risk, "denied", DecisionSource::scope_boundary);
    return PermissionDenied{std::move(*failure)};
  }
  if (policy == PermissionPolicy::allow) return allow(recorder, risk, DecisionSource::base_policy);

  // Grants come before the trust mode, so a covered call is recorded with its grant as the source
  // even in full_access.
  if (std::optional<DecisionSource> granted = find_grant(registry, query)) return allow(recorder, risk, *granted);

  TrustModeVerdict trusted = trust_mode_auto_approval(scope, query.target_path, risk);
  // trust_mode_auto_approval repeats the boundary check, so a failure can still surface at this
  // point and is recorded like the one above.
  if (trusted.boundary_failure) {
    recorder.record(RiskClass::high_risk, "denied", DecisionSource::scope_boundary);
    return PermissionDenied{std::move(*trusted.boundary_failure)};
  }
  if (trusted.approved) return allow(recorder, risk, *trusted.approved);

  return ask_the_user(registry, query, recorder, risk);
}

}  // namespace tessarune
