/*
 * Turns the loose parameters of a retention call into one typed struct per action, or into the
 * error text the action answers with. Readers with a single required text stop through TRY, while
 * those with several look them all up first and refuse with one message naming the whole set.
 * Apart from the policy, which is parsed here, optional values are passed on without a check of
 * their meaning.
 */
#include "operations/executor/retention_arguments.h"

namespace tessarune {
namespace {

// Shared by the readers that require only the workspace, so they refuse with the same text. The
// error code is part of the message here, whereas fail takes it separately.
Result<std::string> required_retention_workspace_id(const ActionParams& params) {
  return params.required_text("workspace_id", "MISSING_ARGUMENT: workspace_id is required");
}

}  // namespace

Result<RetentionWorkspaceArgs> read_get_retention_policy_args(const ActionParams& params) {
  return RetentionWorkspaceArgs{TRY(required_retention_workspace_id(params))};
}

Result<SetRetentionPolicyArgs> read_set_retention_policy_args(const ActionParams& params) {
  // Nothing is reported until all three have been looked up: a call with only workspace_id set
  // gets the same message as an empty one.
  std::optional<std::string> workspace_id = params.non_empty_text("workspace_id");
  std::optional<std::string> change_reason = params.non_empty_text("change_reason");
  // A policy given as JSON null counts as given; the policy reader refuses it.
  if (!workspace_id || !change_reason || !params.has_key("policy"))
    return fail("MISSING_ARGUMENT", "workspace_id, change_reason, and policy are required");
  // A null pointer from value is turned into a JSON null, so the policy reader is always given a
  // value to judge.
  const JsonValue* policy_value = params.value("policy");
  Result<RetentionPolicy> policy = deserialize_retention_policy(policy_value ? *policy_value : JsonValue(nullptr));
  // The policy reader's own text is kept behind the prefix, and the code differs from that of a
  // missing argument, so a caller can tell the two apart.
  if (!policy) return fail("INVALID_ARGUMENT", "Failed to parse policy: " + policy.error());
  return SetRetentionPolicyArgs{std::move(*workspace_id), std::move(*change_reason), std::move(*policy)};
}

Result<PlanRetentionArgs> read_plan_retention_args(const ActionParams& params) {
  return PlanRetentionArgs{TRY(required_retention_workspace_id(params)), params.text("evaluated_at")};
}

Result<ListRetentionRunsArgs> read_list_retention_runs_args(const ActionParams& params) {
  // No default is set: an empty limit reaches the database operation as empty.
  return ListRetentionRunsArgs{TRY(required_retention_workspace_id(params)), params.unsigned_number("limit")};
}

Result<GetRetentionRunArgs> read_get_retention_run_args(const ActionParams& params) {
  return GetRetentionRunArgs{TRY(params.required_text("run_id", "MISSING_ARGUMENT: run_id is required"))};
}

Result<ListRetentionExecutionsArgs> read_list_retention_executions_args(const ActionParams& params) {
  // The 50 is used only when unsigned_number yields nothing; a yielded 0 stays 0.
  return ListRetentionExecutionsArgs{TRY(required_retention_workspace_id(params)), params.unsigned_number("limit").value_or(50)};
}

Result<GetRetentionExecutionArgs> read_get_retention_execution_args(const ActionParams& params) {
  std::optional<std::string> workspace_id = params.non_empty_text("workspace_id");
  std::optional<std::string> execution_id = params.non_empty_text("execution_id");
  if (!workspace_id || !execution_id) return fail("MISSING_ARGUMENT", "workspace_id and execution_id are required");
  return GetRetentionExecutionArgs{std::move(*workspace_id), std::move(*execution_id)};
}

Result<ExecuteRetentionArgs> read_execute_retention_args(const ActionParams& params) {
  std::optional<std::string> workspace_id = params.non_empty_text("workspace_id");
  std::optional<std::string> plan_run_id = params.non_empty_text("plan_run_id");
  if (!workspace_id || !plan_run_id) return fail("MISSING_ARGUMENT", "workspace_id and plan_run_id are required");
  // The label is stored with the arguments here, while setting a policy and planning read it from
  // the call when their operation runs.
  return ExecuteRetentionArgs{std::move(*workspace_id), std::move(*plan_run_id), params.text("client_label")};
}

}  // namespace tessarune
