#pragma once
// The task records of the harness (table tasks) and their three reads: one task by
// id, the task in progress of a workspace, and every task of a workspace. A row
// whose status or stored JSON does not read is corrupt: every read of it fails, so
// such a task can be neither shown nor moved through its life cycle.
//
// Every operation runs on a connection its caller holds under the harness database
// lock; none writes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/sqlite_connection.h"
#include "harness/sqlite_row.h"
#include "records/result.h"
#include "records/task_records.h"

namespace tessarune {

// The 13 task columns in the order read_task_row reads them, for the statements of
// other stores that select task rows.
inline constexpr std::string_view kTaskColumns =
    "task_id, workspace_id, title, objective, status, baseline_git_state_json, started_by_json, "
    "latest_checkpoint_id, client_outcome, client_summary, created_at, updated_at, finished_at";

// Maps one row of kTaskColumns. Failures: "DB_ERROR: Failed to read <column>: ...",
// "TASK_RECORD_CORRUPT: Invalid status '<text>' in task '<id>'",
// "TASK_RECORD_CORRUPT: Malformed baseline_git_state JSON in task '<id>': ...",
// "TASK_RECORD_CORRUPT: Malformed started_by JSON in task '<id>': ...".
Result<TaskRecord> read_task_row(const SqliteRow& row);

// "TASK_NOT_FOUND: Task '<task_id>' does not exist" when there is none.
Result<TaskRecord> get_task(SqliteConnection& connection, std::string_view task_id);

// The workspace's task in progress, or none; the id is used as given.
Result<std::optional<TaskRecord>> get_active_task(SqliteConnection& connection, std::string_view workspace_id);

// Every task of the workspace (an id, a stored root or a path that resolves to one,
// checked without writing), newest created_at first.
Result<std::vector<TaskRecord>> list_tasks(SqliteConnection& connection, std::string_view workspace_id_or_path,
                                           const std::vector<std::string>& allowed_roots);
// The same for a workspace already resolved, by its id.
Result<std::vector<TaskRecord>> list_workspace_tasks(SqliteConnection& connection, std::string_view workspace_id);

}  // namespace tessarune
