/*
 * Converts approval decisions to and from their text and narrows an answer to what its capability
 * permits.
 */
#include "permissions/approval_decision.h"

#include <string>

#include "records/enum_text.h"

namespace tessarune {

std::string_view approval_decision_text(ApprovalDecision decision) {
  return enum_text(kApprovalDecisionTexts, decision);
}

std::optional<ApprovalDecision> parse_approval_decision(std::string_view text) {
  std::string lowered(text);
  // Only A to Z are folded, independent of the locale, because the known texts are plain ASCII:
  // "DENY" becomes "deny", while " deny" with its space matches nothing.
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return enum_from_text<ApprovalDecision>(kApprovalDecisionTexts, lowered);
}

ApprovalDecision effective_approval_decision(Capability capability, ApprovalDecision decision) {
  if (capability == Capability::run_command && decision == ApprovalDecision::allow_session)
    return ApprovalDecision::allow_once;
  return decision;
}

}  // namespace tessarune
