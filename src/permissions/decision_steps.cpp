/*
 * Holds the steps that the single-tool engine and the composite evaluators share, so both apply
 * the same boundary, trust mode and lifecycle rules. Callers pass in the trust scope and act on
 * the verdicts returned. The lifecycle check instead reads the task's own approval context and may
 * amend the decision in its sink.
 */
#include "permissions/decision_steps.h"

#include "permissions/approval_context.h"
#include "permissions/decision_sink.h"
#include "permissions/shown_text.h"

namespace tessarune {

// The passed risk is used only when the capability has no fixed one.
RiskClass capability_risk(Capability capability, RiskClass command_risk) {
  return fixed_capability_risk(capability).value_or(command_risk);
}

// Text means a failed boundary, nullopt a passed one; without a scope or a target there is nothing
// to check.
std::optional<std::string> check_scope_boundary(const std::optional<TrustScope>& scope,
                                                const std::optional<std::filesystem::path>& target) {
  if (!scope || !target) return std::nullopt;
  auto resolved = resolve_path_in_scope(scope->authority, *target);
  if (resolved) return std::nullopt;
  return resolved.error().render();
}

TrustModeVerdict trust_mode_auto_approval(const std::optional<TrustScope>& scope,
                                          const std::optional<std::filesystem::path>& target, RiskClass risk) {
  if (!scope) return {};
  // Comes before the mode, so full_access does not extend past the scope.
  if (std::optional<std::string> failure = check_scope_boundary(scope, target)) return {std::nullopt, failure};
  switch (scope->policy.mode) {
    case TrustMode::guarded:
      return {};
    case TrustMode::full_access:
      return {DecisionSource::full_access, std::nullopt};
    case TrustMode::approve_for_me:
      if (risk == RiskClass::routine) return {DecisionSource::auto_safe, std::nullopt};
      return {};
  }
  return {};
}

PermissionDecision check_operation_lifecycle(DecisionSource source) {
  const OperationApprovalContext* context = ApprovalContextSlot::current();
  if (context == nullptr || !context->lifecycle_check) return PermissionAllowed{source};
  Result<void> lifecycle = context->lifecycle_check();
  if (lifecycle) return PermissionAllowed{source};
  // The single-tool engine has already recorded the call as allowed, so that record is corrected
  // here.
  amend_trust_decision("denied", decision_source_text(DecisionSource::operation_lifecycle));
  return PermissionDenied{operation_lifecycle_error(lifecycle.error())};
}

std::string approval_target_text(const std::optional<std::filesystem::path>& target,
                                 const std::optional<std::string>& command, std::string_view fallback) {
  // The path wins over the command, and the fallback is used when both are absent.
  if (target) return shown_path_text(*target);
  if (command) return *command;
  return std::string(fallback);
}

}  // namespace tessarune
