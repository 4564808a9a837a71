#pragma once
// The decision engine's answer for one tool call, and the sources it names.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "permissions/approval_registry.h"

namespace tessarune {

enum class DecisionSource : std::uint8_t {
  base_policy,
  scope_boundary,
  operation_grant,
  session_grant,
  full_access,
  auto_safe,
  interactive_approval,
  user_approval,
  user_denial,
  operation_lifecycle,
};

inline constexpr std::array<std::string_view, 10> kDecisionSourceTexts = {
    "base_policy", "scope_boundary",       "operation_grant", "session_grant", "full_access",
    "auto_safe",   "interactive_approval", "user_approval",   "user_denial",   "operation_lifecycle"};

std::string_view decision_source_text(DecisionSource source);

struct PermissionAllowed {
  DecisionSource source = DecisionSource::base_policy;
};

struct PermissionDenied {
  std::string message;
};

// The user must be asked: the request is registered already; the caller waits on
// the receiver and then discards the request, whatever the outcome.
struct PermissionApprovalRequired {
  ApprovalRequest request;
  ApprovalAnswerReceiver receiver;
};

using PermissionDecision = std::variant<PermissionAllowed, PermissionDenied, PermissionApprovalRequired>;

// The prefix of every refusal of the operation coordinator's lifecycle check and
// hooks: "OPERATION_LIFECYCLE: <text>".
std::string operation_lifecycle_error(std::string_view refusal);

}  // namespace tessarune
