#pragma once
// The retention operations under the harness database lock. Each wrapper reports a
// poisoned lock as "DB_LOCK_ERROR: Database mutex poisoned" without running the
// operation; the workspace is resolved first (its failure returned unchanged) and
// the operation then works by the resolved workspace id, whether the caller named
// the workspace by id or by root path.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/db_open.h"
#include "harness/governance/retention_execution.h"
#include "harness/governance/retention_planning.h"
#include "harness/governance/retention_policies.h"
#include "records/result.h"
#include "records/retention_policy.h"
#include "records/retention_records.h"

namespace tessarune {

Result<GovernancePolicyRecord> with_db_get_retention_policy(const HarnessDb& db, std::string_view workspace_id_or_path,
                                                            const std::vector<std::string>& allowed_roots);
Result<GovernancePolicyRecord> with_db_set_retention_policy(const HarnessDb& db, std::string_view workspace_id_or_path,
                                                            const NewRetentionPolicy& change,
                                                            const std::vector<std::string>& allowed_roots);

Result<RetentionPlan> with_db_plan_retention(const HarnessDb& db, std::string_view workspace_id_or_path,
                                             const RetentionPlanRequest& request,
                                             const std::vector<std::string>& allowed_roots);

// The run by its id alone; its own workspace must resolve. None when no run has the id.
Result<std::optional<RetentionRunDetail>> with_db_get_retention_run(const HarnessDb& db, std::string_view run_id,
                                                                    const std::vector<std::string>& allowed_roots);
Result<std::vector<RetentionRunRecord>> with_db_list_retention_runs(const HarnessDb& db,
                                                                    std::string_view workspace_id_or_path,
                                                                    std::optional<std::uint64_t> limit,
                                                                    const std::vector<std::string>& allowed_roots);
Result<RetentionExecutionDetail> with_db_get_retention_execution(const HarnessDb& db,
                                                                 std::string_view workspace_id_or_path,
                                                                 std::string_view execution_id,
                                                                 const std::vector<std::string>& allowed_roots);
Result<std::vector<RetentionExecutionRecord>> with_db_list_retention_executions(
    const HarnessDb& db, std::string_view workspace_id_or_path, std::uint64_t limit,
    const std::vector<std::string>& allowed_roots);

// These two take the workspace id as the plan names it (no resolution: execution
// validates the root and the repository itself, inside its transaction).
Result<bool> with_db_check_plan_memory_archival(const HarnessDb& db, std::string_view workspace_id,
                                                std::string_view plan_run_id);
Result<RetentionExecutionRecord> with_db_execute_retention(const HarnessDb& db, std::string_view workspace_id,
                                                           const RetentionExecutionRequest& request,
                                                           const std::vector<std::string>& allowed_roots);

}  // namespace tessarune
