/*
 * Answers the two calls by one fixed sequence in which each step needs the result of the one
 * before: arguments, database, workspace record, decision, store operation, serialised answer. The
 * first failure ends the call with an error envelope. The resolved record, not the id as sent,
 * supplies the approval text, the judged path and the scope of a grant.
 */
#include "operations/executor/context_actions.h"

#include "harness/context_builder/context_access.h"
#include "harness/resume/resume_access.h"
#include "harness/workspace/workspace_access.h"
#include "operations/executor/context_arguments.h"
#include "operations/executor/decision_stage.h"
#include "operations/executor/harness_action_road.h"
#include "operations/executor/result_envelope.h"
#include "permissions/composite_constituents.h"
#include "permissions/composite_permissions.h"

namespace tessarune {
namespace {

// Keeps the shared harness texts and replaces the waiting one. For "resume workspace" and the id
// ws1 it reads: Waiting for approval to resume workspace 'ws1'.
DecisionTexts texts_of(Capability capability, std::string_view waiting, const WorkspaceRecord& workspace) {
  DecisionTexts texts = harness_decision_texts(capability, workspace.workspace_id);
  texts.waiting = "Waiting for approval to " + std::string(waiting) + " '" + workspace.workspace_id + "'";
  return texts;
}

// Target and grant scope both come from the canonical root, so a session grant covers the
// directory that was judged.
DecisionRequest decision_request(Capability capability, const WorkspaceRecord& workspace) {
  DecisionRequest request;
  request.capability = capability;
  request.target_path = std::filesystem::path(workspace.canonical_root);
  request.grant_scope = GrantScope::directory(workspace.canonical_root);
  return request;
}

// T is deduced from the result and from the serializer, so the two must agree on the type. The
// serializer runs on success only.
template <class T>
JsonValue answer(const ExecutorCall& call, Result<T> result, JsonValue (*serialize)(const T&)) {
  if (!result) return error_envelope(call.request_id, result.error());
  return success_envelope(call.request_id, serialize(*result));
}

}  // namespace

JsonValue run_build_context(const ExecutorCall& call) {
  Result<BuildContextArgs> args = read_build_context_args(call.params);
  if (!args) return error_envelope(call.request_id, args.error());
  Result<HarnessDb> db = harness_for(call);
  if (!db) return error_envelope(call.request_id, db.error());
  // Against the roots fixed at the start of the call.
  Result<WorkspaceRecord> workspace = with_db_resolve_workspace(*db, args->workspace_id, call.effective_roots);
  if (!workspace) return error_envelope(call.request_id, workspace.error());

  DecisionRequest request = decision_request(Capability::build_context, *workspace);
  // The constituents go with the request so that a session grant made from it records them. The
  // evaluator below gets the same include_sections, which keeps the grant in step with what was
  // judged.
  request.session_constituents = list_build_context_constituents(args->include_sections);
  const DecisionStageResult decision = run_decision_stage(
      call, request, texts_of(Capability::build_context, "build context for", *workspace),
      [&](ApprovalRegistry& registry, const PermissionConfig& config, std::vector<SessionGrant> grants) {
        return evaluate_build_context_permission(registry, composite_query(call, config, std::move(grants), workspace->canonical_root),
                                                 args->include_sections);
      });
  // The error can be dereferenced because the stage sets one on each outcome that is neither
  // allowed nor approved.
  if (!decision.proceeds()) return error_envelope(call.request_id, *decision.error);
  // The roots are read again here, since the decision may have waited for the user and the roots
  // fixed at the start can be out of date by now.
  return answer(call, with_db_build_context(*db, *args, fresh_roots(call)), serialize_context_bundle);
}

JsonValue run_resume_workspace(const ExecutorCall& call) {
  Result<ResumeWorkspaceArgs> args = read_resume_workspace_args(call.params);
  if (!args) return error_envelope(call.request_id, args.error());
  Result<HarnessDb> db = harness_for(call);
  if (!db) return error_envelope(call.request_id, db.error());
  Result<WorkspaceRecord> workspace = with_db_resolve_workspace(*db, args->workspace_id, fresh_roots(call));
  if (!workspace) return error_envelope(call.request_id, workspace.error());

  // This request leaves session_constituents unset, so a session grant for it is made from the
  // capability and the scope alone.
  const DecisionStageResult decision = run_decision_stage(
      call, decision_request(Capability::resume_workspace, *workspace),
      texts_of(Capability::resume_workspace, "resume workspace", *workspace),
      [&](ApprovalRegistry& registry, const PermissionConfig& config, std::vector<SessionGrant> grants) {
        return evaluate_resume_workspace_permission(registry,
                                                    composite_query(call, config, std::move(grants), workspace->canonical_root));
      });
  if (!decision.proceeds()) return error_envelope(call.request_id, *decision.error);
  return answer(call, with_db_resume_workspace(*db, *args, fresh_roots(call)), serialize_workspace_resume_report);
}

}  // namespace tessarune
