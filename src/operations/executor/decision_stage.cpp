/*
 * Takes a call from an evaluator's verdict to its final outcome. An allowed or denied verdict ends
 * the stage at once, while one that needs approval blocks the call until the user answers or the
 * wait ends otherwise. The end of the wait is then mapped to an outcome, with activity entries and
 * an error text that depend on the call's text group. Pending requests live in the shared approval
 * registry, so each wait also removes its own request. Callers get a result and build the envelope
 * themselves.
 */
#include "operations/executor/decision_stage.h"

#include <array>
#include <utility>
#include <variant>

#include "page_events/bridge_page_events.h"
#include "permissions/decision_engine.h"
#include "permissions/interactive_approval.h"
#include "permissions/request_connection.h"
#include "permissions/session_grants.h"

namespace tessarune {
namespace {

// Both texts are whole errors, code included, because ends_with passes them on unchanged.
struct GroupErrors {
  std::string_view timeout;
  std::string_view user_denied;
};

// By ApprovalTextGroup.
constexpr std::array<GroupErrors, 3> kGroupErrors = {{
    {"APPROVAL_TIMEOUT: Request was not approved within 60 seconds.",
     "USER_DENIED: Action was denied by user on the local device."},
    {"APPROVAL_TIMEOUT: Request was not approved within 60 seconds", "USER_DENIED: Action was denied by user"},
    {"APPROVAL_TIMEOUT: User did not respond in time", "USER_DENIED: Execution denied by user"},
}};
constexpr std::string_view kCommandCancelled = "APPROVAL_CANCELLED: Request was cancelled";

// The enum value is the row number, so the rows must keep the order of ApprovalTextGroup. A new
// group needs its own row, since operator[] does not check the index.
const GroupErrors& errors_of(ApprovalTextGroup group) { return kGroupErrors[static_cast<std::size_t>(group)]; }

// The kind of the denied and timed-out entries.
std::string_view refusal_entry_kind(ApprovalTextGroup group) {
  return group == ApprovalTextGroup::command ? "info" : "error";
}

// An absent message means no entry, so a caller silences an entry by leaving its text unset.
void emit_optional(const ExecutorCall& call, std::string_view kind, const std::optional<std::string>& message) {
  if (message) emit_call_activity(call, kind, *message);
}

DecisionStageResult ends_with(DecisionOutcome outcome, std::string_view error) { return {outcome, std::string(error)}; }

// The request leaves the pending list when the wait ends, however it ends.
class DiscardWhenDone {
 public:
  // Keeps its own copy of the id, because the request it came from is moved into the wait while
  // this object lives. The registry is held by reference and must outlive it.
  DiscardWhenDone(ApprovalRegistry& registry, std::string approval_id)
      : registry_(registry), approval_id_(std::move(approval_id)) {}
  ~DiscardWhenDone() { discard_pending_approval(registry_, approval_id_); }
  DiscardWhenDone(const DiscardWhenDone&) = delete;
  DiscardWhenDone& operator=(const DiscardWhenDone&) = delete;

 private:
  ApprovalRegistry& registry_;
  std::string approval_id_;
};

// The order of the tests matters: the two special endings must be picked out before the general
// branch that treats whatever is not decided as a time-out.
DecisionStageResult map_wait_outcome(const ExecutorCall& call, const DecisionRequest& request,
                                     const DecisionTexts& texts, const ApprovalOutcome& outcome) {
  if (outcome.kind == ApprovalOutcomeKind::lifecycle_failed && outcome.user_approved) {
    // The user approved, but the operation could not go on: its own failure, not a time-out.
    emit_call_activity(call, "error", outcome.lifecycle_error);
    return ends_with(DecisionOutcome::lifecycle_failed, outcome.lifecycle_error);
  }
  // A command whose wait became unavailable is reported as cancelled, with no activity entry. In
  // the other groups the same ending falls through to the time-out below.
  if (outcome.kind == ApprovalOutcomeKind::unavailable && texts.group == ApprovalTextGroup::command)
    return ends_with(DecisionOutcome::cancelled, kCommandCancelled);
  if (outcome.kind != ApprovalOutcomeKind::decided) {
    emit_optional(call, refusal_entry_kind(texts.group), texts.timed_out);
    return ends_with(DecisionOutcome::no_answer, errors_of(texts.group).timeout);
  }
  switch (outcome.decision) {
    case ApprovalDecision::deny:
      emit_optional(call, refusal_entry_kind(texts.group), texts.denied);
      return ends_with(DecisionOutcome::user_denied, errors_of(texts.group).user_denied);
    case ApprovalDecision::allow_session:
      // A command is never granted for the session.
      if (request.capability != Capability::run_command) {
        // With grant_for_session false nothing is stored here, yet the outcome still says
        // approved_for_session, so the caller can tell it from a single approval.
        if (request.grant_for_session) add_call_session_grant(call, request);
        emit_optional(call, "info", texts.granted_for_session);
        return {DecisionOutcome::approved_for_session, std::nullopt};
      }
      // For run_command an allow_session answer leaves the switch here and ends as approved_once,
      // with no grant.
      break;
    case ApprovalDecision::allow_once: break;
  }
  emit_optional(call, "info", texts.approved_once);
  return {DecisionOutcome::approved_once, std::nullopt};
}

DecisionStageResult wait_for_user(const ExecutorCall& call, const DecisionRequest& request, const DecisionTexts& texts,
                                  PermissionApprovalRequired required) {
  // The state goes out before the wait, since nothing more is sent from here until the wait
  // returns.
  emit_call_state(call);
  if (texts.waiting) {
    if (texts.waiting_target) {
      emit_tool_activity(call.events, "info", *texts.waiting, capability_name(request.capability),
                         *texts.waiting_target, std::nullopt);
    } else {
      emit_call_activity(call, "info", *texts.waiting);
    }
  }
  ApprovalOutcome outcome;
  {
    // The inner block ends the guard's life before the state is sent again, so that state no
    // longer holds this request as pending. The guard must also be built before the request is
    // moved away, because it reads the approval id.
    DiscardWhenDone discard(*call.context.approvals, required.request.approval_id);
    // The hook runs while the request is still whole and already guarded, so an exception from it
    // also discards the request.
    if (call.options.before_approval_wait) call.options.before_approval_wait(required.request);
    outcome = await_interactive_approval(std::move(required.request), std::move(required.receiver),
                                         call.context.approvals, call.options.approval_timeout);
  }
  // A decided command sends no state at this point; its next one can come from emit_state_at_end.
  if (texts.group != ApprovalTextGroup::command || outcome.kind != ApprovalOutcomeKind::decided) emit_call_state(call);
  return map_wait_outcome(call, request, texts, outcome);
}

DecisionStageResult follow_verdict(const ExecutorCall& call, const DecisionRequest& request, const DecisionTexts& texts,
                                   PermissionDecision verdict) {
  // Only this direct allow fills in the evaluator's source; results that come from a wait do not
  // set it.
  if (auto* allowed = std::get_if<PermissionAllowed>(&verdict))
    return {DecisionOutcome::allowed, std::nullopt, allowed->source};
  if (auto* denied = std::get_if<PermissionDenied>(&verdict)) {
    if (texts.blocked_prefix) emit_call_activity(call, "error", *texts.blocked_prefix + denied->message);
    // The text shares its USER_DENIED code with a refusal by the user. The outcome policy_denied
    // is what tells them apart.
    return {DecisionOutcome::policy_denied, "USER_DENIED: " + denied->message};
  }
  return wait_for_user(call, request, texts, std::move(std::get<PermissionApprovalRequired>(verdict)));
}

}  // namespace

// When no grant can be made from the scope, none is stored and the state is still sent. The grant
// is filed under the current request's generation, or 0 when there is none.
void add_call_session_grant(const ExecutorCall& call, const DecisionRequest& request) {
  Result<SessionGrant> grant = request.session_constituents
                                   ? create_session_grant_with_constituents(request.capability, request.grant_scope,
                                                                            *request.session_constituents)
                                   : create_session_grant(request.capability, request.grant_scope);
  if (grant) add_session_grant(call.context, std::move(*grant), current_request_generation().value_or(0));
  emit_call_state(call);
}

DecisionStageResult run_decision_stage(const ExecutorCall& call, const DecisionRequest& request,
                                       const DecisionTexts& texts) {
  // The lambda borrows the call and the request by reference, which holds because the evaluator is
  // used before this function returns.
  return run_decision_stage(
      call, request, texts,
      [&](ApprovalRegistry& registry, const PermissionConfig& config, std::vector<SessionGrant> grants) {
        ToolPermissionQuery query;
        query.config = config;
        query.session_grants = std::move(grants);
        query.capability = request.capability;
        query.target_path = request.target_path;
        query.grant_scope = request.grant_scope;
        query.request_id = call.request_id;
        query.requester_login = call.requester_login;
        query.details = request.details;
        query.command = request.command;
        query.command_risk = request.command_risk;
        return evaluate_tool_permission(registry, query);
      });
}

DecisionStageResult run_decision_stage(const ExecutorCall& call, const DecisionRequest& request,
                                       const DecisionTexts& texts, const PermissionEvaluator& evaluate) {
  // Settings and grants are read once, before the verdict. A change made while the user is being
  // asked does not lead to a second evaluation here.
  const PermissionConfig config = current_config(call.context).permissions;
  PermissionDecision verdict = evaluate(*call.context.approvals, config, session_grants(call.context));
  DecisionStageResult result = follow_verdict(call, request, texts, std::move(verdict));
  // Sent after refusals as well as approvals, once a pending request has been discarded.
  if (request.emit_state_at_end) emit_call_state(call);
  return result;
}

}  // namespace tessarune
