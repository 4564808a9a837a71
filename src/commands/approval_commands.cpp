// The user's answers to approval requests and the revocation of session grants.

#include "bridge/bridge_page_events.h"
#include "commands/page_commands.h"
#include "permissions/session_grants.h"

namespace tessarune {

Result<BridgeState> respond_approval(const PageEventsHandle& app, const AppState& state, std::string_view approval_id,
                                     std::string_view decision) {
  std::optional<ApprovalDecision> parsed = parse_approval_decision(decision);
  if (!parsed) return fail("Invalid approval decision '" + std::string(decision) + "'");
  AnsweredApproval answered = TRY(answer_pending_approval(*state.approvals, approval_id, *parsed));
  // The decision as it took effect: a command is never granted for the session.
  if (answered.decision == ApprovalDecision::allow_session && answer_grants_for_session(answered.request.capability)) {
    SessionGrant grant = TRY(create_session_grant(answered.request.capability, answered.request.scope));
    add_session_grant(state, std::move(grant), answered.generation);
  }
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
