#pragma once
// The bodies of the page commands that change the settings, start the connection,
// answer approvals, revoke session grants, set workspace trust and show the change
// history. Each works on the shared state through its accessors, one locked step at
// a time, and returns its result or the error text the page shows unchanged; a
// failing step does not undo the steps before it.

#include <string>
#include <string_view>
#include <vector>

#include "commands/command_runtime.h"
#include "page_events/page_events.h"
#include "permissions/approval_decision.h"
#include "records/change_record.h"
#include "records/page_state.h"
#include "records/result.h"
#include "records/trust_records.h"
#include "state/app_state.h"

namespace tessarune {

// --- settings ---

// The Worker URL without surrounding white space and trailing slashes must be an
// absolute http or https URL ("Worker URL is invalid", "Worker URL must use http or
// https"); it is stored as typed. The trimmed device name must not be empty
// ("Device name is required"). A URL that names another Worker than the saved one
// (another scheme, host or port as the parse reads them; not another spelling of the
// same) ends the connection as `disconnect` does.
Result<BridgeState> save_settings(const AppState& state, std::string_view worker_url, std::string_view device_name);
// Stops the connection, deletes the bridge token and clears the GitHub login.
Result<BridgeState> sign_out(const AppState& state);
// Stores the folder's canonical path ("Folder does not exist or cannot be resolved",
// "Allowed Root must be a directory"); the same folder is kept once.
Result<BridgeState> add_allowed_root(const AppState& state, std::string_view path);
// Removes every root equal to the text byte for byte.
Result<BridgeState> remove_allowed_root(const AppState& state, std::string_view path);
// "Unknown capability '<capability>'" before "Invalid policy '<policy>'".
Result<BridgeState> set_permission_policy(const AppState& state, std::string_view capability,
                                          std::string_view policy);

// --- connection ---

// Needs an Allowed Root ("Add at least one Allowed Root before connecting") and a
// bridge token ("Sign in with GitHub before connecting") issued by the Worker that the
// Worker URL names (else the sign-in text of worker_target.h); starts the bridge with
// that token and answers at once, with the state connecting.
Result<BridgeState> connect(const PageEventsHandle& app, const AppState& state, const CommandRuntime& runtime);

// --- approvals and grants ---

// The decision is compared without regard to letter case ("Invalid approval decision
// '<decision>'") and tested before the id. allow_session, where it takes effect as
// such, adds a session grant for the request's capability and scope. Sends
// "bridge-state".
Result<BridgeState> respond_approval(const PageEventsHandle& app, const AppState& state, std::string_view approval_id,
                                     std::string_view decision);
// Both send "bridge-state"; an unknown id is no error.
BridgeState revoke_session_grant(const PageEventsHandle& app, const AppState& state, std::string_view grant_id);
BridgeState revoke_all_session_grants(const PageEventsHandle& app, const AppState& state);

// --- workspace trust ---

// Resolves the workspace (its id or its folder) and stores the policy under the
// resolved workspace's id.
Result<WorkspaceTrustPolicyEntry> set_workspace_trust_policy(const AppState& state, std::string_view workspace_id,
                                                             TrustMode mode, SandboxScope sandbox_scope);
// One entry per registered workspace, most recently seen first.
Result<std::vector<WorkspaceTrustPolicyEntry>> list_workspace_trust_policies(const AppState& state);

// --- change history ---

// The history index in stored order; empty when it is missing or unreadable.
std::vector<ChangeRecord> get_change_history(const AppState& state);
// Undoes one recorded change inside the Allowed Roots of the current settings; then
// an "activity-event" ("Undid change for <path>") and "bridge-state". A refusal is
// answered as it is ("CHANGE_NOT_FOUND: Change record not found", a conflict, ...) and
// nothing is sent.
Result<BridgeState> rollback_change(const PageEventsHandle& app, const AppState& state, std::string_view change_id);

}  // namespace tessarune
