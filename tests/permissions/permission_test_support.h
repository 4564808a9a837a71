#pragma once
// Helpers of the permission tests: trust scopes over temporary folders, running an
// evaluation inside a decision sink, and short texts of decisions and records for
// tables of cases.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "mutation/path_authority.h"
#include "permissions/decision_sink.h"
#include "permissions/permission_decision.h"
#include "records/trust_records.h"
#include "trust/trust_scope.h"

namespace tessarune::testing {

inline TrustScope workspace_scope(const std::filesystem::path& root, TrustMode mode) {
  TrustScope scope;
  scope.authority = build_authority_scope(SandboxScope::workspace, root, {}).value();
  scope.policy = default_workspace_trust_policy("ws_test", root);
  scope.policy.mode = mode;
  return scope;
}

// "allowed:<source>", "denied:<message>" or "ask:<target>".
inline std::string describe(const PermissionDecision& decision) {
  if (const auto* allowed = std::get_if<PermissionAllowed>(&decision))
    return "allowed:" + std::string(decision_source_text(allowed->source));
  if (const auto* denied = std::get_if<PermissionDenied>(&decision)) return "denied:" + denied->message;
  return "ask:" + std::get<PermissionApprovalRequired>(decision).request.target;
}

// "base_policy|trust_mode|risk|decision|source", or "none".
inline std::string describe(const std::optional<TrustDecision>& record) {
  if (!record) return "none";
  return std::string(permission_policy_text(record->base_policy)) + "|" +
         std::string(trust_mode_text(record->trust_mode)) + "|" + std::string(risk_class_text(record->risk)) + "|" +
         record->decision + "|" + record->source;
}

// Runs `evaluate` with a fresh decision sink and, when given, a trust scope.
template <class Evaluate>
std::pair<PermissionDecision, std::optional<TrustDecision>> evaluate_in_sink(const std::optional<TrustScope>& scope,
                                                                             Evaluate&& evaluate) {
  DecisionSink sink = std::make_shared<DecisionSinkCell>();
  DecisionSinkSlot::Scope sink_scope(sink);
  std::optional<TrustScopeSlot::Scope> trust_scope;
  if (scope) trust_scope.emplace(*scope);
  PermissionDecision decision = evaluate();
  return {std::move(decision), recorded_trust_decision(sink)};
}

}  // namespace tessarune::testing
