/*
 * Decides which task a resume continues, trying a named task first, then the active one, then the
 * paused ones. Each outcome sets a selection source that tells the caller why the task was chosen
 * or why none was. When no task can be selected, a warning is added and the call still succeeds;
 * failures are kept for database errors, a failed task lookup and a named task of another
 * workspace.
 */
#include "harness/resume/resume_selection.h"

#include "harness/context_builder/text_fill.h"

#include "harness/db_error.h"
#include "harness/query_single_row.h"
#include "harness/resume/workspace_resume.h"
#include "harness/sqlite_statement.h"
#include "harness/tasks/task_rows.h"

namespace tessarune {
namespace {

using Source = ResumeSelectionSource;

Result<std::vector<TaskRecord>> read_paused_candidates(SqliteConnection& connection, std::string_view workspace_id) {
  // The list is cut at kResumeCandidateLimit, so its size can't serve as the number of paused
  // tasks; count_paused_tasks supplies that.
  const std::string sql = "SELECT " + std::string(kTaskColumns) +
                          " FROM tasks WHERE workspace_id = ?1 AND status = 'paused' ORDER BY updated_at DESC LIMIT ?2";
  DbResult<SqliteStatement> statement = connection.prepare(sql);
  if (!statement) return db_failure("DB_ERROR: Failed to prepare paused tasks query: ", statement.error());
  if (DbResult<void> bound = statement->bind({workspace_id, static_cast<std::int64_t>(kResumeCandidateLimit)}); !bound)
    return db_failure("DB_ERROR: Failed to query paused tasks: ", bound.error());
  std::vector<TaskRecord> tasks;
  while (true) {
    DbResult<bool> has_row = statement->step();
    if (!has_row) return db_failure("DB_ERROR: Failed to fetch paused task row: ", has_row.error());
    // Running out of rows is the one successful way out of the loop. A failing step or an
    // unreadable row discards the tasks gathered so far.
    if (!*has_row) return tasks;
    tasks.push_back(TRY(read_task_row(statement->row())));
  }
}

Result<ResumeTaskSelection> select_explicit(SqliteConnection& connection, std::string_view workspace_id,
                                            const std::string& task_id, std::vector<std::string>& warnings) {
  TaskRecord task = TRY(get_task(connection, task_id));
  // The task was fetched by its id alone, so its owner has to be compared here. Without this check
  // a caller could resume a task from a different workspace.
  if (task.workspace_id != workspace_id)
    return fail(fill_text("TASK_WORKSPACE_MISMATCH: Task '{}' belongs to workspace '{}', not '{}'", task_id,
                            task.workspace_id, workspace_id));
  ResumeTaskSelection selection;
  if (task.status == TaskStatus::in_progress || task.status == TaskStatus::paused) {
    selection.selection_source = Source::explicit_task;
    // An in-progress task can simply be continued, while a paused one is flagged as needing to be
    // resumed first.
    selection.resume_required = task.status == TaskStatus::paused;
    selection.selected_task = std::move(task);
    return selection;
  }
  // A finished task gives a warning, not a failure. The text is built before the task is moved
  // into the candidates, since it reads the task's status.
  warnings.push_back(fill_text("TASK_NOT_RESUMABLE: Task '{}' is in terminal state '{}' and cannot be resumed",
                                 task_id, enum_text(task.status)));
  selection.selection_source = Source::explicit_task_not_resumable;
  // The task goes into the candidates and selected_task stays empty, so select_anchor finds no
  // task to anchor.
  selection.task_candidates.push_back(std::move(task));
  selection.total_candidates = 1;
  selection.returned_candidates = 1;
  return selection;
}

}  // namespace

Result<std::int64_t> count_paused_tasks(SqliteConnection& connection, std::string_view workspace_id) {
  DbResult<std::int64_t> count =
      query_single_row(connection, "SELECT COUNT(*) FROM tasks WHERE workspace_id = ?1 AND status = 'paused'",
                       {workspace_id}, first_column_int64);
  if (!count) return db_failure("DB_ERROR: Failed to count paused tasks: ", count.error());
  return *count;
}

Result<ResumeTaskSelection> select_resume_task(SqliteConnection& connection, std::string_view workspace_id,
                                               const std::optional<std::string>& task_id,
                                               std::vector<std::string>& warnings) {
  if (task_id) return select_explicit(connection, workspace_id, *task_id, warnings);

  ResumeTaskSelection selection;
  // An active task ends the search at once: paused tasks are then neither counted nor listed.
  if (std::optional<TaskRecord> active = TRY(get_active_task(connection, workspace_id))) {
    selection.selection_source = Source::active_in_progress;
    selection.selected_task = std::move(active);
    return selection;
  }
  const std::int64_t paused = TRY(count_paused_tasks(connection, workspace_id));
  std::vector<TaskRecord> candidates = TRY(read_paused_candidates(connection, workspace_id));
  // The count and the list come from two queries, so the list is checked before front() is used.
  // If the count were 1 and the list empty, control would fall to the last branch and report no
  // resumable task.
  if (paused == 1 && !candidates.empty()) {
    selection.selection_source = Source::single_paused_task;
    selection.resume_required = true;
    selection.selected_task = std::move(candidates.front());
    selection.total_candidates = 1;
  } else if (paused > 1) {
    warnings.push_back(fill_text(
        "TASK_SELECTION_REQUIRED: Multiple ({}) paused tasks exist in workspace. Specify task_id to select an anchor.",
        paused));
    selection.selection_source = Source::multiple_paused_candidates;
    selection.total_candidates = static_cast<std::uint64_t>(paused);
    // The size is read before the list is moved away below. With 25 paused tasks the total is 25,
    // 20 are returned and the truncated flag is set; with 3, both numbers are 3 and the flag is
    // false.
    selection.returned_candidates = candidates.size();
    selection.candidates_truncated = static_cast<std::uint64_t>(paused) > kResumeCandidateLimit;
    selection.task_candidates = std::move(candidates);
  } else {
    warnings.emplace_back("NO_RESUMABLE_TASK: No active in_progress or paused tasks found in workspace");
    selection.selection_source = Source::no_resumable_tasks;
  }
  return selection;
}

}  // namespace tessarune
