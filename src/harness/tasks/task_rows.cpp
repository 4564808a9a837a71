/*
 * Turns rows of the tasks table into TaskRecord values and offers the lookups built on that. The
 * queries share one SELECT whose column list fits read_task_row, so a column added or moved has to
 * change in both. Each query prepares, binds and steps its statement, and maps a row while that
 * statement is still alive. A missing row is a failure for get_task, an empty optional for
 * get_active_task and an empty vector for the lists.
 */
#include "harness/tasks/task_rows.h"

#include "harness/column_reads.h"
#include "harness/workspace/workspace_registry.h"

namespace tessarune {
namespace {

// The condition is joined into the SQL as it stands, so it must be fixed text with placeholders;
// ids are bound separately. It may also carry what follows a WHERE clause, such as LIMIT or ORDER
// BY.
std::string select_tasks_sql(std::string_view where) {
  return "SELECT " + std::string(kTaskColumns) + " FROM tasks WHERE " + std::string(where);
}

Failure corrupt_task(std::string_view what, std::string_view task_id, std::string_view detail = {}) {
  return corrupt_row_failure("TASK_RECORD_CORRUPT", what, "task", task_id, detail);
}

}  // namespace

// Columns are read by position, 0 to 12, so a query must select exactly kTaskColumns in that
// order. The first column that fails ends the mapping.
Result<TaskRecord> read_task_row(const SqliteRow& row) {
  TaskRecord task;
  // Read first because the corruption failures below name the task by this id.
  task.task_id = TRY(read_column(row.text(0), "task_id"));
  task.workspace_id = TRY(read_column(row.text(1), "workspace_id"));
  task.title = TRY(read_column(row.text(2), "title"));
  task.objective = TRY(read_column(row.text(3), "objective"));
  const std::string status = TRY(read_column(row.text(4), "status"));
  // The text is kept in its own variable so that an unknown status can be quoted in the failure.
  const std::optional<TaskStatus> parsed = parse_task_status(status);
  if (!parsed) return corrupt_task("Invalid status '" + status + "'", task.task_id);
  task.status = *parsed;

  const std::string baseline = TRY(read_column(row.text(5), "baseline_git_state_json"));
  Result<BaselineGitState> baseline_state = deserialize_baseline_git_state(baseline);
  // The parser's own error is passed on as the detail, which an invalid status does not have.
  if (!baseline_state) return corrupt_task("Malformed baseline_git_state JSON", task.task_id, baseline_state.error());
  task.baseline_git_state = std::move(*baseline_state);

  const std::string started_by = TRY(read_column(row.text(6), "started_by_json"));
  Result<TaskProvenance> provenance = deserialize_task_provenance(started_by);
  if (!provenance) return corrupt_task("Malformed started_by JSON", task.task_id, provenance.error());
  task.started_by = std::move(*provenance);

  // The columns read with optional_text may be NULL, which leaves the field absent: a task in
  // progress has no finished_at, for instance.
  task.latest_checkpoint_id = TRY(read_column(row.optional_text(7), "latest_checkpoint_id"));
  task.client_outcome = TRY(read_column(row.optional_text(8), "client_outcome"));
  task.client_summary = TRY(read_column(row.optional_text(9), "client_summary"));
  task.created_at = TRY(read_column(row.text(10), "created_at"));
  task.updated_at = TRY(read_column(row.text(11), "updated_at"));
  task.finished_at = TRY(read_column(row.optional_text(12), "finished_at"));
  return task;
}

Result<TaskRecord> get_task(SqliteConnection& connection, std::string_view task_id) {
  DbResult<SqliteStatement> statement = connection.prepare(select_tasks_sql("task_id = ?1"));
  if (!statement) return db_failure("DB_ERROR: Failed to prepare get_task query: ", statement.error());
  if (DbResult<void> bound = statement->bind({task_id}); !bound)
    return db_failure("DB_ERROR: Failed to query task '" + std::string(task_id) + "': ", bound.error());
  DbResult<bool> has_row = statement->step();
  if (!has_row) return db_failure("DB_ERROR: Failed to fetch task row: ", has_row.error());
  // Kept apart from a query error, so callers can tell an unknown id from a database that could
  // not be read.
  if (!*has_row) return fail("TASK_NOT_FOUND", "Task '" + std::string(task_id) + "' does not exist");
  return read_task_row(statement->row());
}

Result<std::optional<TaskRecord>> get_active_task(SqliteConnection& connection, std::string_view workspace_id) {
  // One row is enough because a workspace has at most one task in progress; no order is given to
  // choose among several.
  DbResult<SqliteStatement> statement =
      connection.prepare(select_tasks_sql("workspace_id = ?1 AND status = 'in_progress' LIMIT 1"));
  if (!statement) return db_failure("DB_ERROR: Failed to prepare get_active_task query: ", statement.error());
  if (DbResult<void> bound = statement->bind({workspace_id}); !bound)
    return db_failure("DB_ERROR: Failed to query active task: ", bound.error());
  DbResult<bool> has_row = statement->step();
  if (!has_row) return db_failure("DB_ERROR: Failed to fetch active task row: ", has_row.error());
  if (!*has_row) return std::nullopt;
  // Unwrapped here so that a corrupt row comes back as a failure and is not mistaken for a
  // workspace with no active task.
  return TRY(read_task_row(statement->row()));
}

Result<std::vector<TaskRecord>> list_tasks(SqliteConnection& connection, std::string_view workspace_id_or_path,
                                           const std::vector<std::string>& allowed_roots) {
  const WorkspaceRecord workspace = TRY(resolve_workspace_read_only(connection, workspace_id_or_path, allowed_roots));
  // By the resolved id, so that a path names the same tasks as the id.
  return list_workspace_tasks(connection, workspace.workspace_id);
}

Result<std::vector<TaskRecord>> list_workspace_tasks(SqliteConnection& connection, std::string_view workspace_id) {
  // Tasks with an equal created_at come in no fixed order, since the sort has no second key.
  DbResult<SqliteStatement> statement =
      connection.prepare(select_tasks_sql("workspace_id = ?1 ORDER BY created_at DESC"));
  if (!statement) return db_failure("DB_ERROR: Failed to prepare list tasks query: ", statement.error());
  if (DbResult<void> bound = statement->bind({workspace_id}); !bound)
    return db_failure("DB_ERROR: Failed to execute list tasks query: ", bound.error());
  std::vector<TaskRecord> tasks;
  while (true) {
    DbResult<bool> has_row = statement->step();
    if (!has_row) return db_failure("DB_ERROR: Failed to fetch task row: ", has_row.error());
    if (!*has_row) break;
    // One corrupt row fails the whole list, and the tasks read before it are discarded, so a
    // caller never gets a partial list that looks complete.
    tasks.push_back(TRY(read_task_row(statement->row())));
  }
  return tasks;
}

}  // namespace tessarune
