/*
 * Runs a stored retention plan through a chain of steps, each of which ends the call with its own
 * error envelope when it fails. The arguments, the database and the workspace come first, then the
 * first approval, the look into the plan, the second approval, the optional session grant and the
 * execution. Both approvals share one DecisionRequest; what differs between them is the evaluator
 * and the texts.
 */
#include "operations/executor/execute_retention_action.h"

#include <algorithm>

#include "harness/governance/governance_access.h"
#include "operations/executor/harness_action_road.h"
#include "operations/executor/result_envelope.h"
#include "operations/executor/retention_arguments.h"
#include "permissions/composite_constituents.h"
#include "permissions/composite_permissions.h"
#include "records/retention_records.h"

namespace tessarune {
namespace {

constexpr Capability kCapability = Capability::execute_retention;

// The stage's texts: "(Stage A)" or "(Stage B)" after the action's name.
DecisionTexts stage_texts(char stage, const std::string& workspace_id) {
  // Stage 'A' gives "execute_retention (Stage A)". The texts for approved_once and
  // granted_for_session stay absent, so an approved stage adds no entry for its outcome.
  const std::string name = std::string("execute_retention (Stage ") + stage + ")";
  DecisionTexts texts;
  texts.group = ApprovalTextGroup::harness;
  texts.blocked_prefix = "Blocked " + name + ": ";
  texts.waiting = std::string("Waiting for Stage ") + stage + " approval to execute retention for '" + workspace_id + "'";
  texts.timed_out = "Approval timed out for " + name + " for " + workspace_id;
  texts.denied = "Denied " + name + " for " + workspace_id;
  return texts;
}

// Whether the stage asked the user, and whether the answer was allow_session.
struct StageAnswer {
  bool asked = false;
  bool for_session = false;
};

// Meaningful just for a stage that proceeds: any outcome but allowed counts as asked, which would
// include a denial by the judge.
StageAnswer answer_of(const DecisionStageResult& result) {
  return {result.outcome != DecisionOutcome::allowed, result.outcome == DecisionOutcome::approved_for_session};
}

// Stage A's constituents, then Stage B's that are not among them yet.
std::vector<Capability> combined_constituents(bool archives_memories) {
  // The search runs over the growing list, so order is kept and duplicates are dropped: {x, y}
  // followed by {y, z} gives {x, y, z}.
  std::vector<Capability> all = list_execute_retention_stage_a_constituents();
  for (Capability capability : list_execute_retention_stage_b_constituents(archives_memories))
    if (std::find(all.begin(), all.end(), capability) == all.end()) all.push_back(capability);
  return all;
}

}  // namespace

JsonValue run_execute_retention(const ExecutorCall& call) {
  Result<ExecuteRetentionArgs> args = read_execute_retention_args(call.params);
  if (!args) return error_envelope(call.request_id, args.error());
  Result<HarnessDb> db = harness_for(call, StorageFailure::as_stored);
  if (!db) return error_envelope(call.request_id, db.error());
  // fresh_roots is called here and once more for the execution, because two approval waits may lie
  // between them.
  Result<WorkspaceRecord> workspace = validated_workspace_root(args->workspace_id)(*db, fresh_roots(call));
  if (!workspace) return error_envelope(call.request_id, workspace.error());
  // Refers into the workspace record, which lives until the function returns; the evaluators below
  // capture this reference.
  const std::string& root = workspace->canonical_root;

  DecisionRequest request;
  request.capability = kCapability;
  request.target_path = std::filesystem::path(root);
  request.grant_scope = GrantScope::directory(root);
  // The grant, if any, is made below once both stages are answered.
  request.grant_for_session = false;

  const DecisionStageResult stage_a = run_decision_stage(
      call, request, stage_texts('A', args->workspace_id),
      [&](ApprovalRegistry& registry, const PermissionConfig& config, std::vector<SessionGrant> grants) {
        return evaluate_execute_retention_stage_a_permission(registry,
                                                             composite_query(call, config, std::move(grants), root));
      });
  if (!stage_a.proceeds()) return error_envelope(call.request_id, *stage_a.error);

  // The answer serves twice: Stage B's evaluator takes it, and so does the list of constituents
  // the session grant records. A failure here ends the call before Stage B is asked and before any
  // grant is made.
  Result<bool> archives_memories = with_db_check_plan_memory_archival(*db, args->workspace_id, args->plan_run_id);
  if (!archives_memories) {
    emit_call_activity(call, "error", "Failed to inspect plan memory archival requirements: " + archives_memories.error());
    return error_envelope(call.request_id, archives_memories.error());
  }

  const DecisionStageResult stage_b = run_decision_stage(
      call, request, stage_texts('B', args->workspace_id),
      [&](ApprovalRegistry& registry, const PermissionConfig& config, std::vector<SessionGrant> grants) {
        return evaluate_execute_retention_stage_b_permission(
            registry, composite_query(call, config, std::move(grants), root), *archives_memories);
      });
  if (!stage_b.proceeds()) return error_envelope(call.request_id, *stage_b.error);

  // One grant for both stages, only when each stage that asked was allowed for the
  // session; it stays whatever the execution answers.
  const StageAnswer a = answer_of(stage_a);
  const StageAnswer b = answer_of(stage_b);
  // If A was approved for the session and B was allowed without asking, a grant is made. If A was
  // approved for the session but B just once, there is none. If neither asked, the first condition
  // is false and nothing is added.
  if ((a.asked || b.asked) && (!a.asked || a.for_session) && (!b.asked || b.for_session)) {
    // Must be set before the grant is added, since the grant takes its constituents from the
    // request.
    request.session_constituents = combined_constituents(*archives_memories);
    add_call_session_grant(call, request);
  }

  const RetentionExecutionRequest execution{args->plan_run_id, call.requester_login, args->client_label,
                                            call.request_id};
  Result<RetentionExecutionRecord> record =
      with_db_execute_retention(*db, args->workspace_id, execution, fresh_roots(call));
  if (!record) return error_envelope(call.request_id, record.error());
  return success_envelope(call.request_id, serialize_retention_execution_record(*record));
}

}  // namespace tessarune
