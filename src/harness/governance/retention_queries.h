#pragma once
// Reading back what retention stored: one plan run with its judged records, the
// newest runs of a workspace, one execution of a workspace with its action rows, and
// the newest executions. Each checks the workspace with resolve_workspace first (the
// wrappers do, by the resolved id); none writes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/sqlite_connection.h"
#include "harness/sqlite_row.h"
#include "records/result.h"
#include "records/retention_records.h"

namespace tessarune {

// An INTEGER column from 0 to 4294967295, and one within the signed 32-bit range read
// as a flag (true exactly for 1); other values are the database layer's range failure.
DbResult<std::uint32_t> read_u32_column(const SqliteRow& row, int index);
DbResult<bool> read_flag_column(const SqliteRow& row, int index);

// The nine columns of an execution, in the order read_retention_execution_columns reads them.
inline constexpr std::string_view kRetentionExecutionColumns =
    "execution_id, workspace_id, source_plan_run_id, source_plan_sha256, authenticated_account, client_label, "
    "request_id, executed_at, result_summary_json";

// An execution row without its summary, and the summary's stored text; "DB_ERROR: ..."
// for a column of the wrong type.
Result<std::pair<RetentionExecutionRecord, std::string>> read_retention_execution_columns(const SqliteRow& row);

// The stored summary text, or "RETENTION_EXECUTION_CORRUPT: Failed to deserialize
// execution result_summary_json: ...".
Result<RetentionExecutionSummary> read_execution_summary_text(std::string_view text);

// The run's columns without its workspace check (which needs the run's workspace).
// None when no run has the id. Failures: "DB_ERROR: Failed to prepare
// get_retention_run: ...", "DB_ERROR: Failed to query retention_runs: ...",
// "DB_ERROR: ...", "RETENTION_RUN_CORRUPT: Failed to deserialize result_summary_json: ...".
Result<std::optional<RetentionRunRecord>> read_retention_run(SqliteConnection& connection, std::string_view run_id);

// The run's actions in action_seq order. Failures: "DB_ERROR: Failed to prepare actions
// query: ...", "DB_ERROR: ...", "RETENTION_RUN_CORRUPT: Failed to deserialize
// protected_by_refs_json: ...".
Result<std::vector<RetentionPlanItem>> read_retention_run_actions(SqliteConnection& connection,
                                                                  std::string_view run_id);

// Newest first by started_at; the limit is 50 when absent, then clamped to 1 .. 200.
// Failures: "DB_ERROR: Failed to prepare list_retention_runs: ...", and those of a run row.
Result<std::vector<RetentionRunRecord>> list_retention_runs_in(SqliteConnection& connection,
                                                               std::string_view workspace_id,
                                                               std::optional<std::uint64_t> limit);

// Failures: "DB_ERROR: ...", "RETENTION_EXECUTION_NOT_FOUND: Execution '<id>' not found",
// "RETENTION_EXECUTION_CORRUPT: Failed to deserialize execution result_summary_json: ...".
Result<RetentionExecutionDetail> get_retention_execution_in(SqliteConnection& connection, std::string_view workspace_id,
                                                            std::string_view execution_id);

// Newest first by executed_at, then execution_id; a limit of 0 lists 50, above 100 lists
// 100. Failures: "DB_ERROR: Failed to prepare list_retention_executions query: ...",
// "DB_ERROR: ...", the corrupt-summary text.
Result<std::vector<RetentionExecutionRecord>> list_retention_executions_in(SqliteConnection& connection,
                                                                           std::string_view workspace_id,
                                                                           std::uint64_t limit);

}  // namespace tessarune
