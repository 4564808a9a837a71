// The user's answers to approval requests and the revocation of session grants.

#include "commands/page_commands.h"
#include "page_events/bridge_page_events.h"
#include "permissions/session_grants.h"

namespace tessarune {

Result<BridgeState> respond_approval(const PageEventsHandle& app, const AppState& state, std::string_view approval_id,
                                     std::string_view decision) {
  std::optional<ApprovalDecision> parsed = parse_approval_decision(decision);
  if (!parsed) return fail("Invalid approval decision '" + std::string(decision) + "'");
  std::optional<std::string> grant_error;
  // The page's grant goes in before the waiting call hears the answer: the call then
  // replaces it with its own, which may be narrower (the constituents of a composite
  // action). Added after the wake-up, it could overwrite the call's grant.
  TRY(answer_pending_approval(*state.approvals, approval_id, *parsed, [&](const AnsweredApproval& answered) {
    // The decision as it takes effect: a command is never granted for the session, and
    // execute_retention only by the call itself once each of its stages was allowed.
    if (answered.decision != ApprovalDecision::allow_session || !answer_grants_for_session(answered.request.capability))
      return;
    Result<SessionGrant> grant = create_session_grant(answered.request.capability, answered.request.scope);
    if (!grant) {
      grant_error = grant.error();
      return;
    }
    add_session_grant(state, std::move(*grant), answered.generation);
  }));
  if (grant_error) return fail(*grant_error);
  emit_bridge_state(*app, snapshot_app_state(state));
  return snapshot_app_state(state);
}

BridgeState revoke_session_grant(const PageEventsHandle& app, const AppState& state, std::string_view grant_id) {
  (void)remove_session_grant(state, grant_id);
  emit_bridge_state(*app, snapshot_app_state(state));
  return snapshot_app_state(state);
}

BridgeState revoke_all_session_grants(const PageEventsHandle& app, const AppState& state) {
  clear_session_grants(state);
  emit_bridge_state(*app, snapshot_app_state(state));
  return snapshot_app_state(state);
}

}  // namespace tessarune
