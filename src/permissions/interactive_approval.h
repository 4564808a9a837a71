#pragma once
// The wait for the user's answer to a registered approval request: at most 60
// seconds per waiting period, kept in step with a durable operation through the
// coordinator's hooks, leaving an operation grant behind when the user approves
// inside an operation, and amending the call's recorded decision.

#include <chrono>
#include <string>

#include "permissions/approval_registry.h"

namespace tessarune {

inline constexpr std::chrono::milliseconds kApprovalWaitTimeout = std::chrono::seconds(60);

enum class ApprovalOutcomeKind : std::uint8_t {
  decided,           // the user answered
  expired,           // no answer within the waiting period
  unavailable,       // the channel closed without an answer (discarded, or the registry was reset)
  lifecycle_failed,  // a hook of the operation coordinator failed
};

struct ApprovalOutcome {
  ApprovalOutcomeKind kind = ApprovalOutcomeKind::unavailable;
  // decided: the user's answer (allow_session for run_command arrives as allow_once).
  ApprovalDecision decision = ApprovalDecision::deny;
  // lifecycle_failed: "OPERATION_LIFECYCLE: <the hook's error text>".
  std::string lifecycle_error;
  // lifecycle_failed: true when the hook failed after the user had approved. Such a
  // call failed in the operation's lifecycle, not for want of an answer: report
  // lifecycle_error, not a time-out.
  bool user_approved = false;
};

// Runs on the call's thread. With an approval context installed, its on_waiting
// hook runs before the wait; after an approval its on_approved hook decides whether
// the call proceeds (an operation grant is left in `registry` and noted in the
// context), or a fresh request is put to the user (a new waiting period). A request
// reissued that way is discarded here when its wait ends; the caller discards the
// request it was given, whatever the outcome. `timeout` is the length of one
// waiting period.
ApprovalOutcome await_interactive_approval(ApprovalRequest request, ApprovalAnswerReceiver receiver,
                                           const SharedApprovalRegistry& registry,
                                           std::chrono::milliseconds timeout = kApprovalWaitTimeout);

}  // namespace tessarune
