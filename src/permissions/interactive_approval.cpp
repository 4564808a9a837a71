/*
 * Waits for the user's answer in a loop, one pass per registered request, and turns each way out
 * into an outcome. A denial, an expiry or a closed channel ends the loop at once. An approval
 * inside an operation first goes through the on_approved hook, which either lets the call proceed
 * or has the request reissued for another pass. Every outcome except a lifecycle failure amends
 * the recorded trust decision just before it is returned.
 */
#include "permissions/interactive_approval.h"

#include <optional>
#include <utility>

#include "permissions/approval_context.h"
#include "permissions/decision_sink.h"
#include "permissions/operation_grants.h"
#include "permissions/permission_decision.h"
#include "platform/clock.h"

namespace tessarune {
namespace {

// Discards the latest reissued request when the wait ends, whatever the outcome.
class ReissuedRequest {
 public:
  // Keeps only a reference, so the registry must outlive this object.
  explicit ReissuedRequest(ApprovalRegistry& registry) : registry_(registry) {}
  ~ReissuedRequest() { discard(); }
  ReissuedRequest(const ReissuedRequest&) = delete;
  ReissuedRequest& operator=(const ReissuedRequest&) = delete;

  // The request held so far is discarded before the next one is taken, so this object never holds
  // more than one.
  void replace(std::string approval_id) {
    discard();
    approval_id_ = std::move(approval_id);
  }

 private:
  void discard() {
    if (!approval_id_.empty()) discard_pending_approval(registry_, approval_id_);
    approval_id_.clear();
  }
  ApprovalRegistry& registry_;
  std::string approval_id_;  // empty: none reissued
};

ApprovalOutcome lifecycle_failed(const std::string& error, bool user_approved) {
  return {ApprovalOutcomeKind::lifecycle_failed, ApprovalDecision::deny, operation_lifecycle_error(error),
          user_approved};
}

// The default answer serves the ways out in which nobody answered: an expired or closed request
// carries deny.
ApprovalOutcome amended(ApprovalOutcomeKind kind, std::string_view decision, DecisionSource source,
                        ApprovalDecision answer = ApprovalDecision::deny) {
  amend_trust_decision(decision, decision_source_text(source));
  return {kind, answer, {}, false};
}

Result<void> run_waiting_hook(const std::optional<OperationApprovalContext>& context,
                              const ApprovalRequest& request) {
  if (!context || !context->on_waiting) return {};
  return context->on_waiting(request);
}

}  // namespace

ApprovalOutcome await_interactive_approval(ApprovalRequest request, ApprovalAnswerReceiver receiver,
                                           const SharedApprovalRegistry& registry,
                                           std::chrono::milliseconds timeout) {
  const std::optional<OperationApprovalContext> context = current_approval_context();
  // Nothing has been approved yet, hence false; the hook failures inside the loop come after an
  // approval and pass true.
  if (Result<void> waiting = run_waiting_hook(context, request); !waiting) return lifecycle_failed(waiting.error(), false);

  ReissuedRequest reissued(*registry);
  while (true) {
    std::optional<ApprovalDecision> answer;
    switch (receiver.wait_for(timeout, answer)) {
      case OneShotStatus::closed:
        return amended(ApprovalOutcomeKind::unavailable, "approval_unavailable", DecisionSource::interactive_approval);
      case OneShotStatus::timed_out:
        return amended(ApprovalOutcomeKind::expired, "approval_expired", DecisionSource::interactive_approval);
      case OneShotStatus::received:
        break;
    }
    // The capability can narrow the user's answer, so everything below works with this value and
    // not with the raw one.
    const ApprovalDecision decision = effective_approval_decision(request.capability, *answer);
    if (decision == ApprovalDecision::deny)
      return amended(ApprovalOutcomeKind::decided, "denied", DecisionSource::user_denial, decision);
    if (!context || !context->on_approved)
      return amended(ApprovalOutcomeKind::decided, "allowed", DecisionSource::user_approval, decision);

    // One timestamp serves both the hook and the grant, so the grant's validity runs from the
    // approval and not from the end of the hook.
    const std::int64_t approved_at = unix_millis_now();
    Result<ApprovalResumeAnswer> resumed = context->on_approved(request, approved_at);
    if (!resumed) return lifecycle_failed(resumed.error(), true);
    if (*resumed == ApprovalResumeAnswer::proceed) {
      // The grant is keyed by request_id, not approval_id, because find_operation_grant looks it
      // up by operation, request and capability.
      add_operation_grant(*registry, context->operation_id, request.request_id, request.capability, request.scope,
                          approved_at);
      note_granted_registry(*context, registry);
      return amended(ApprovalOutcomeKind::decided, "allowed", DecisionSource::user_approval, decision);
    }

    // Ask again: a fresh request with a new answer channel and a new waiting period.
    Result<RegisteredApproval> fresh = reissue_approval_request(*registry, request);
    if (!fresh) return lifecycle_failed(fresh.error(), true);
    // Must come before the move of fresh->request, which would take the id away. Handing it over
    // now also means that the request is discarded if the waiting hook below fails.
    reissued.replace(fresh->request.approval_id);
    request = std::move(fresh->request);
    receiver = std::move(fresh->receiver);
    if (Result<void> waiting = run_waiting_hook(context, request); !waiting)
      return lifecycle_failed(waiting.error(), true);
  }
}

}  // namespace tessarune
