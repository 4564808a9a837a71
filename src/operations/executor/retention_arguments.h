#pragma once
// The arguments of the retention actions and their refusals. A text that is absent,
// JSON null or of another type counts as the empty text; required texts must be
// non-empty (nothing trimmed).

#include <cstdint>
#include <optional>
#include <string>

#include "operations/executor/action_params.h"
#include "records/result.h"
#include "records/retention_policy.h"

namespace tessarune {

// get_retention_policy.
struct RetentionWorkspaceArgs {
  std::string workspace_id;
};
struct SetRetentionPolicyArgs {
  std::string workspace_id;
  std::string change_reason;
  RetentionPolicy policy;
};
struct PlanRetentionArgs {
  std::string workspace_id;
  std::optional<std::string> evaluated_at;  // decimal Unix seconds; a JSON number counts as absent
};
struct ListRetentionRunsArgs {
  std::string workspace_id;
  std::optional<std::uint64_t> limit;
};
struct GetRetentionRunArgs {
  std::string run_id;
};
struct ListRetentionExecutionsArgs {
  std::string workspace_id;
  std::uint64_t limit = 50;
};
struct GetRetentionExecutionArgs {
  std::string workspace_id;
  std::string execution_id;
};
struct ExecuteRetentionArgs {
  std::string workspace_id;
  std::string plan_run_id;
  std::optional<std::string> client_label;
};

Result<RetentionWorkspaceArgs> read_get_retention_policy_args(const ActionParams& params);
// Presence of all three is checked before the policy is read.
Result<SetRetentionPolicyArgs> read_set_retention_policy_args(const ActionParams& params);
Result<PlanRetentionArgs> read_plan_retention_args(const ActionParams& params);
Result<ListRetentionRunsArgs> read_list_retention_runs_args(const ActionParams& params);
Result<GetRetentionRunArgs> read_get_retention_run_args(const ActionParams& params);
Result<ListRetentionExecutionsArgs> read_list_retention_executions_args(const ActionParams& params);
Result<GetRetentionExecutionArgs> read_get_retention_execution_args(const ActionParams& params);
Result<ExecuteRetentionArgs> read_execute_retention_args(const ActionParams& params);

}  // namespace tessarune
