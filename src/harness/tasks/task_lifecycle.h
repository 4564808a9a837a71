#pragma once
// The task life cycle: start a task in a registered workspace, then pause, resume,
// finish or abandon it. A workspace has at most one task in progress. Each
// operation writes in one transaction: the task row, its journal events and, when a
// task starts, finishes or is abandoned, a checkpoint that latest_checkpoint_id
// names; any failure after the transaction began leaves none of it behind. Checks
// and the development-state capture happen before the transaction.
//
// Texts from the agent are redacted and cut (title 200, objective, reasons and
// summary 2000, outcome 500 characters). Every operation runs on a connection its
// caller holds under the harness database lock and returns the task as committed.
// The *_in forms take the workspace already resolved, with the development state
// captured from its root, so that a caller can do that outside the lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/sqlite_connection.h"
#include "harness/workspace/workspace_access.h"
#include "records/result.h"
#include "records/task_records.h"

namespace tessarune {

// A new task in progress, with its baseline git state, the start_task event and the
// task_start checkpoint ("degraded" journal health when `journal_degraded`).
Result<TaskRecord> start_task(SqliteConnection& connection, std::string_view workspace_id_or_path,
                              std::string_view title, std::string_view objective, const TaskProvenance& started_by,
                              const std::vector<std::string>& allowed_roots, bool journal_degraded);
Result<TaskRecord> start_task_in(SqliteConnection& connection, const ResolvedWorkspace& resolved,
                                 std::string_view title, std::string_view objective, const TaskProvenance& started_by,
                                 bool journal_degraded);

enum class TaskTransition : std::uint8_t {
  pause,    // in_progress to paused; the reason goes only to the pause_task event
  resume,   // paused to in_progress, unless another task of the workspace is in progress
  finish,   // in_progress or paused to completed, with a task_finish checkpoint
  abandon,  // in_progress or paused to abandoned, with a task_abandon checkpoint; the
            // reason is kept as the task's client_summary
};

struct TaskTransitionRequest {
  TaskTransition kind = TaskTransition::pause;
  std::optional<std::string> reason;   // pause, abandon
  std::optional<std::string> outcome;  // finish
  std::optional<std::string> summary;  // finish
  bool journal_degraded = false;       // the health of a finish or abandon checkpoint
};

// Whether the transition takes a checkpoint (and so needs the development state).
bool transition_takes_checkpoint(TaskTransition kind);

// The transition of the task, in the workspace that holds it.
Result<TaskRecord> transition_task_in(SqliteConnection& connection, std::string_view task_id,
                                      const ResolvedWorkspace& resolved, const TaskTransitionRequest& request);

Result<TaskRecord> pause_task(SqliteConnection& connection, std::string_view task_id,
                              const std::optional<std::string>& reason, const std::vector<std::string>& allowed_roots);
Result<TaskRecord> resume_task(SqliteConnection& connection, std::string_view task_id,
                               const std::vector<std::string>& allowed_roots);
Result<TaskRecord> finish_task(SqliteConnection& connection, std::string_view task_id,
                               const std::optional<std::string>& outcome, const std::optional<std::string>& summary,
                               const std::vector<std::string>& allowed_roots, bool journal_degraded);
Result<TaskRecord> abandon_task(SqliteConnection& connection, std::string_view task_id,
                                const std::optional<std::string>& reason, const std::vector<std::string>& allowed_roots,
                                bool journal_degraded);

}  // namespace tessarune
