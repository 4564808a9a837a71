#pragma once
// The steps that the decision engine and the composite evaluators share: the
// scope-boundary check, the trust mode's automatic approval, the lifecycle check
// that ends every allowing path, and the risk of a call.

#include <filesystem>
#include <optional>
#include <string>

#include "permissions/permission_decision.h"
#include "records/capability.h"
#include "trust/trust_scope.h"

namespace tessarune {

// The capability's fixed risk; for run_command the risk of its command line.
RiskClass capability_risk(Capability capability, RiskClass command_risk);

// With a trust scope installed and a target given: the target resolved in the
// scope's authority; its refusal as "SCOPE_BOUNDARY: <message>". None when it passes
// (and always without a scope or a target).
std::optional<std::string> check_scope_boundary(const std::optional<TrustScope>& scope,
                                                const std::optional<std::filesystem::path>& target);

// What the trust mode approves without asking.
struct TrustModeVerdict {
  std::optional<DecisionSource> approved;       // full_access or auto_safe
  std::optional<std::string> boundary_failure;  // the scope boundary failed on the second check
};

// Without a scope nothing; with one, the boundary is checked again, then guarded
// approves nothing, full_access approves ("full_access"), approve_for_me approves
// routine calls only ("auto_safe").
TrustModeVerdict trust_mode_auto_approval(const std::optional<TrustScope>& scope,
                                          const std::optional<std::filesystem::path>& target, RiskClass risk);

// Ends every allowing path: inside a durable operation the coordinator's lifecycle
// check runs; its refusal amends the recorded decision to denied by
// "operation_lifecycle" and denies with "OPERATION_LIFECYCLE: <refusal>".
PermissionDecision check_operation_lifecycle(DecisionSource source);

// The request's target: the path's text as the user is shown it (quoted and escaped
// when it holds a hidden character), else the command, else `fallback`.
std::string approval_target_text(const std::optional<std::filesystem::path>& target,
                                 const std::optional<std::string>& command, std::string_view fallback);

}  // namespace tessarune
