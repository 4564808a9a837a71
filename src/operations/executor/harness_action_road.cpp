#include "operations/executor/harness_action_road.h"

#include <filesystem>

#include "harness/workspace/workspace_access.h"
#include "operations/executor/result_envelope.h"
#include "trust/effective_roots.h"

namespace tessarune {

std::vector<std::string> fresh_roots(const ExecutorCall& call) {
  return list_effective_roots(current_config(call.state).allowed_roots);
}

Result<HarnessDb> harness_for(const ExecutorCall& call) {
  Result<HarnessDb> db = harness_db_handle(call.state);
  if (!db) return fail("HARNESS_STORAGE_UNAVAILABLE", db.error());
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

JsonValue run_harness_action(const ExecutorCall& call, Capability capability, const WorkspaceFinder& find,
                             const TextsFor& texts, const ActionWork& work) {
  Result<HarnessDb> db = harness_for(call);
  if (!db) return error_envelope(call.request_id, db.error());
  Result<WorkspaceRecord> workspace = find(*db, fresh_roots(call));
  if (!workspace) return error_envelope(call.request_id, workspace.error());

  DecisionRequest request;
  request.capability = capability;
  request.target_path = std::filesystem::path(workspace->canonical_root);
  request.grant_scope = GrantScope::directory(workspace->canonical_root);
  const DecisionStageResult decision = run_decision_stage(call, request, texts(*workspace));
  if (!decision.proceeds()) return error_envelope(call.request_id, *decision.error);

  Result<JsonValue> result = work.run(*db, fresh_roots(call));
  if (!result) return error_envelope(call.request_id, result.error());
  if (work.activity) {
    if (std::optional<std::string> line = work.activity(*result)) {
      emit_call_activity(call, "info", std::move(*line));
      emit_call_state(call);
    }
  }
  return success_envelope(call.request_id, std::move(*result));
}

}  // namespace tessarune
