/*
 * Takes a harness action whose arguments are already read through to its finished envelope.
 * run_harness_road holds the whole sequence: database, workspace, decision, store operation,
 * optional activity entry. A failing step returns at once, so a refused call never reaches the
 * store operation. run_harness_action enters the same sequence with the usual choices filled in,
 * while the finders, texts and composite query built here are parts that callers plug into it.
 */
#include "operations/executor/harness_action_road.h"

#include <filesystem>

#include "harness/workspace/workspace_access.h"
#include "operations/executor/result_envelope.h"
#include "trust/effective_roots.h"

namespace tessarune {

std::vector<std::string> fresh_roots(const ExecutorCall& call) {
  return list_effective_roots(current_config(call.context).allowed_roots);
}

Result<HarnessDb> harness_for(const ExecutorCall& call, StorageFailure failure) {
  Result<HarnessDb> db = harness_db_handle(call.context);
  if (!db && failure == StorageFailure::prefixed) return fail("HARNESS_STORAGE_UNAVAILABLE", db.error());
  return db;
}

DecisionTexts harness_decision_texts(Capability capability, std::string_view subject) {
  const std::string action(capability_name(capability));
  DecisionTexts texts;
  texts.group = ApprovalTextGroup::harness;
  texts.blocked_prefix = "Blocked " + action + ": ";
  texts.timed_out = "Approval timed out for " + action + " for " + std::string(subject);
  texts.denied = "Denied " + action + " for " + std::string(subject);
  return texts;
}

WorkspaceFinder named_workspace(const std::string& workspace_id) {
  return [&workspace_id](const HarnessDb& db, const std::vector<std::string>& roots) {
    return with_db_resolve_workspace(db, workspace_id, roots);
  };
}

WorkspaceFinder validated_workspace_root(const std::string& workspace_id) {
  // The return type is spelled out because the body leaves in two ways, with an error through TRY
  // or with a plain record, and both must become the same Result. Only the two fields set here are
  // filled; texts or a judge that read another field of this record see its default.
  return [&workspace_id](const HarnessDb& db, const std::vector<std::string>& roots) -> Result<WorkspaceRecord> {
    WorkspaceRecord workspace;
    workspace.workspace_id = workspace_id;
    workspace.canonical_root = TRY(with_db_resolve_workspace_root(db, workspace_id, roots)).string();
    return workspace;
  };
}

CompositePermissionQuery composite_query(const ExecutorCall& call, const PermissionConfig& config,
                                         std::vector<SessionGrant> grants, const std::string& root) {
  return {config,           std::move(grants), std::filesystem::path(root), GrantScope::directory(root),
          call.request_id, call.requester_login};
}

JsonValue run_harness_action(const ExecutorCall& call, Capability capability, const WorkspaceFinder& find,
                             const TextsFor& texts, const ActionWork& work) {
  // Filled by position, so the order must follow HarnessRoad's fields: the empty braces mean no
  // composite judge, and nullopt means no session constituents.
  return run_harness_road(call, {capability, find, texts, StorageFailure::prefixed, {}, std::nullopt}, work);
}

JsonValue run_harness_road(const ExecutorCall& call, const HarnessRoad& road, const ActionWork& work) {
  Result<HarnessDb> db = harness_for(call, road.storage);
  if (!db) return error_envelope(call.request_id, db.error());
  WorkspaceRecord workspace;
  if (road.find) {
    Result<WorkspaceRecord> found = road.find(*db, fresh_roots(call));
    if (!found) return error_envelope(call.request_id, found.error());
    workspace = std::move(*found);
  }

  DecisionRequest request;
  request.capability = road.capability;
  // Target and grant scope come from the same canonical root, so a directory grant covers exactly
  // what was judged.
  if (road.find) {
    request.target_path = std::filesystem::path(workspace.canonical_root);
    request.grant_scope = GrantScope::directory(workspace.canonical_root);
  } else {
    request.grant_scope = GrantScope::device();
  }
  request.session_constituents = road.session_constituents;
  const DecisionStageResult decision = road.judge ? run_decision_stage(call, request, road.texts(workspace),
                                                                       road.judge(workspace))
                                                  : run_decision_stage(call, request, road.texts(workspace));
  if (!decision.proceeds()) return error_envelope(call.request_id, *decision.error);

  // The roots are computed a second time because the decision may have waited on the user, and the
  // settings can change meanwhile. Reusing the finder's list would run the store operation against
  // roots that no longer hold.
  Result<JsonValue> result = work.run(*db, fresh_roots(call));
  if (!result) return error_envelope(call.request_id, result.error());
  if (work.activity) {
    // The activity reads the result here, before it is moved into the envelope below; after that
    // move its content could no longer be relied on.
    if (std::optional<std::string> line = work.activity(*result)) {
      emit_call_activity(call, "info", std::move(*line));
      emit_call_state(call);
    }
  }
  return success_envelope(call.request_id, std::move(*result));
}

}  // namespace tessarune
