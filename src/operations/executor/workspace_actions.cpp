/*
 * Takes each call through a fixed sequence: arguments, harness database, decision stage, then the
 * registry or policy store. A step that fails returns its error envelope at once, so a refused
 * call never reaches the work behind the decision. The helpers build what the decision stage
 * needs: the texts shown to the user and the request naming the capability, path and grant scope.
 * The listing is judged for the whole device, the other actions for one directory where it is
 * known.
 */
#include "operations/executor/workspace_actions.h"

#include <utility>

#include "harness/workspace/workspace_access.h"
#include "mutation/workspace_authority.h"
#include "operations/executor/decision_stage.h"
#include "operations/executor/harness_action_road.h"
#include "operations/executor/result_envelope.h"
#include "operations/executor/workspace_arguments.h"
#include "trust/trust_policy_store.h"

namespace tessarune {
namespace {

// The subject is joined with a leading space only when present: "inspect_workspace" with subject
// "ws1" gives "Approval timed out for inspect_workspace ws1", and without one the text ends at the
// action name. With reports_no_answer false, timed_out and denied stay as DecisionTexts
// initialises them.
DecisionTexts texts(std::string action, std::string waiting, std::optional<std::string> subject,
                    bool reports_no_answer = true) {
  DecisionTexts t;
  t.group = ApprovalTextGroup::harness;
  t.blocked_prefix = "Blocked " + action + ": ";
  t.waiting = std::move(waiting);
  if (reports_no_answer) {
    const std::string suffix = subject ? " " + *subject : std::string();
    t.timed_out = "Approval timed out for " + action + suffix;
    t.denied = "Denied by user: " + action + suffix;
  }
  return t;
}

// Sets the target path and the grant scope from the same string, so that a grant covers the
// directory that was judged. Without a target the path stays unset and the scope widens to the
// device.
DecisionRequest request_for(Capability capability, const std::optional<std::string>& target) {
  DecisionRequest request;
  request.capability = capability;
  if (target) {
    request.target_path = std::filesystem::path(*target);
    request.grant_scope = GrantScope::directory(*target);
  } else {
    request.grant_scope = GrantScope::device();
  }
  return request;
}

JsonValue workspace_call_failed(const ExecutorCall& call, std::string_view error) { return error_envelope(call.request_id, error); }

}  // namespace

JsonValue run_list_workspaces(const ExecutorCall& call) {
  Result<HarnessDb> db = harness_for(call);
  if (!db) return workspace_call_failed(call, db.error());
  const DecisionStageResult decision =
      run_decision_stage(call, request_for(Capability::list_workspaces, std::nullopt),
                         texts("list_workspaces", "Waiting for approval to list workspaces", std::nullopt));
  // The error is dereferenced only here, so the stage must fill it whenever proceeds() is false.
  if (!decision.proceeds()) return workspace_call_failed(call, *decision.error);

  // The roots are fetched once the decision stage has returned, since it may have waited for the
  // user. An empty list is still a success and is reported as "Listed 0 workspaces".
  Result<std::vector<WorkspaceRecord>> listed = with_db_list_workspaces(*db, fresh_roots(call));
  if (!listed) return workspace_call_failed(call, listed.error());
  emit_call_activity(call, "info", "Listed " + std::to_string(listed->size()) + " workspaces");
  JsonValue result = empty_json_object();
  result["workspaces"] = convert_workspace_records_to_json_array(*listed);
  return success_envelope(call.request_id, std::move(result));
}

JsonValue run_inspect_workspace(const ExecutorCall& call) {
  Result<InspectWorkspaceArgs> args = read_inspect_workspace_args(call.params);
  if (!args) return workspace_call_failed(call, args.error());
  Result<HarnessDb> db = harness_for(call);
  if (!db) return workspace_call_failed(call, db.error());
  // Fetched once and used for both the resolution and the refresh, so that the two work from the
  // same roots even when an approval wait lies between them.
  const std::vector<std::string> roots = fresh_roots(call);
  // The resolution only chooses what the decision is about; its failure is reported
  // by the inspection itself.
  Result<WorkspaceRecord> target = with_db_resolve_workspace(*db, args->reference, roots);
  // A reference "ws1" that resolves to /src/app is judged with /src/app as path and directory
  // scope; one that does not resolve is judged with device scope. The texts show the reference as
  // sent in both cases.
  const DecisionStageResult decision = run_decision_stage(
      call,
      request_for(Capability::inspect_workspace, target ? std::optional(target->canonical_root) : std::nullopt),
      texts("inspect_workspace", "Waiting for approval to inspect workspace " + args->reference, args->reference));
  if (!decision.proceeds()) return workspace_call_failed(call, *decision.error);

  Result<WorkspaceInspection> inspection = with_db_refresh_workspace(*db, args->reference, roots, args->refresh);
  if (!inspection) return workspace_call_failed(call, inspection.error());
  emit_call_activity(call, "info", "Inspected workspace: " + inspection->workspace.name);
  return success_envelope(call.request_id, serialize_workspace_inspection(*inspection));
}

JsonValue run_get_workspace_authority(const ExecutorCall& call) {
  Result<GetWorkspaceAuthorityArgs> args = read_get_workspace_authority_args(call.params);
  if (!args) return workspace_call_failed(call, args.error());
  Result<HarnessDb> db = harness_for(call);
  if (!db) return workspace_call_failed(call, db.error());
  // Unlike in the inspection, a failed resolution ends the call here, before the user can be
  // asked. The decision and the policy load below can therefore rely on a canonical root.
  Result<WorkspaceRecord> workspace = with_db_resolve_workspace(*db, args->workspace_id, fresh_roots(call));
  if (!workspace) return workspace_call_failed(call, workspace.error());
  // With reports_no_answer false the missing subject has no effect, since only the timed-out and
  // denied texts use it.
  const DecisionStageResult decision = run_decision_stage(
      call, request_for(Capability::get_workspace_authority, workspace->canonical_root),
      texts("get_workspace_authority", "Waiting for approval to inspect authority for " + args->workspace_id,
            std::nullopt, /*reports_no_answer=*/false));
  if (!decision.proceeds()) return workspace_call_failed(call, *decision.error);

  Result<WorkspaceTrustPolicy> policy =
      load_workspace_trust_policy(*db, workspace->workspace_id, std::filesystem::path(workspace->canonical_root));
  if (!policy) return workspace_call_failed(call, policy.error());
  // Joins the workspace's stored mode and sandbox scope with the configured permissions. Both are
  // read after the decision, so a change made during an approval wait is taken into account.
  const WorkspaceAuthority authority =
      build_workspace_authority(workspace->workspace_id, workspace->name, policy->mode, policy->sandbox_scope,
                                current_config(call.context).permissions);
  emit_call_activity(call, "info", "Inspected read-only authority for " + workspace->name);
  return success_envelope(call.request_id, serialize_workspace_authority(authority));
}

JsonValue run_register_workspace(const ExecutorCall& call) {
  Result<RegisterWorkspaceArgs> args = read_register_workspace_args(call.params);
  if (!args) return workspace_call_failed(call, args.error());
  Result<HarnessDb> db = harness_for(call);
  if (!db) return workspace_call_failed(call, db.error());
  // The path exactly as sent: the judge's scope check resolves it.
  const DecisionStageResult decision =
      run_decision_stage(call, request_for(Capability::register_workspace, args->path),
                         texts("register_workspace", "Waiting for approval to register workspace at " + args->path,
                               args->path));
  if (!decision.proceeds()) return workspace_call_failed(call, *decision.error);

  // Registration gets the same unresolved path that was judged, and a missing name is passed on as
  // an empty optional.
  Result<WorkspaceRecord> registered =
      with_db_register_workspace(*db, args->path, args->name, fresh_roots(call));
  if (!registered) return workspace_call_failed(call, registered.error());
  // Name and root come from the returned record, not from the arguments, so the entry shows what
  // was registered even when the call sent no name.
  emit_call_activity(call, "info",
                     "Registered workspace '" + registered->name + "' at " + registered->canonical_root);
  return success_envelope(call.request_id, serialize_workspace_record(*registered));
}

}  // namespace tessarune
