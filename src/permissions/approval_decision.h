#pragma once
// The user's answer to an approval request.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "records/capability.h"

namespace tessarune {

enum class ApprovalDecision : std::uint8_t { allow_once, allow_session, deny };

inline constexpr std::array<std::string_view, 3> kApprovalDecisionTexts = {"allow_once", "allow_session", "deny"};

std::string_view approval_decision_text(ApprovalDecision decision);

// The decision named by `text` without regard to ASCII letter case ("Allow_Once"
// is allow_once); none for any other text.
std::optional<ApprovalDecision> parse_approval_decision(std::string_view text);

// The answer that takes effect for a request of `capability`: a command is never
// granted for the session, so allow_session for run_command acts as allow_once.
ApprovalDecision effective_approval_decision(Capability capability, ApprovalDecision decision);

}  // namespace tessarune
