/*
 * Entry points for tasks and their checkpoints that join database work with workspace resolution.
 * Where a workspace is involved, the order is the same: check the harness lock, find out which
 * workspace is meant, resolve it against the allowed roots outside the lock, then do the work in a
 * with_harness_db callback. A failure at one step returns before the next begins. Because the lock
 * is not held throughout, the database may change between the lookup and the final callback. The
 * two plain task lookups skip the resolution and go through with_harness_read.
 */
#include "harness/tasks/task_access.h"

#include "harness/checkpoints/checkpoint_queries.h"
#include "harness/db_lock.h"
#include "harness/events/event_journal.h"
#include "harness/tasks/task_lifecycle.h"
#include "harness/tasks/task_rows.h"
#include "harness/tasks/task_state_summary.h"
#include "harness/workspace/workspace_access.h"

namespace tessarune {
namespace {

// First half of the operations that know just a task id: the record tells them which workspace to
// resolve.
Result<TaskRecord> locked_get_task(const HarnessDb& db, std::string_view task_id) {
  TRY_STATUS(require_usable_harness_lock(db));
  return with_harness_db(db, [&](SqliteConnection& connection) { return get_task(connection, task_id); });
}

// Shared path of pause, resume, finish and abandon. Of the record read first, only the workspace
// id is used; the final callback gets the task id again, so the transition does not rest on a
// state read before the workspace was resolved.
Result<TaskRecord> with_db_transition(const HarnessDb& db, std::string_view task_id,
                                      const std::vector<std::string>& allowed_roots, TaskTransitionRequest request) {
  const TaskRecord task = TRY(locked_get_task(db, task_id));
  const ResolvedWorkspace resolved =
      TRY(resolve_workspace_outside_lock(db, task.workspace_id, allowed_roots, IdentityCheck::upgrade));
  return with_harness_db(db, [&](SqliteConnection& connection) {
    // The request is this function's own copy, so it can be completed here. The journal's state is
    // asked for inside the callback, close to its use, and only for kinds that take a checkpoint;
    // for the others the field keeps what the caller passed.
    if (transition_takes_checkpoint(request.kind)) request.journal_degraded = journal_degraded(db);
    return transition_task_in(connection, task_id, resolved, request);
  });
}

// The workspace of a task whose checkpoints are read: found under the lock, then
// resolved (read only) outside it.
Result<void> check_checkpoint_task(const HarnessDb& db, std::string_view task_id,
                                   const std::vector<std::string>& allowed_roots) {
  TRY_STATUS(require_usable_harness_lock(db));
  const std::string workspace_id = TRY(with_harness_db(
      db, [&](SqliteConnection& connection) { return checkpoint_task_workspace(connection, task_id); }));
  // The resolved workspace is dropped, since the caller needs to know only that resolving
  // succeeded.
  TRY_STATUS(resolve_workspace_outside_lock(db, workspace_id, allowed_roots, IdentityCheck::read_only));
  return {};
}

}  // namespace

Result<TaskRecord> with_db_start_task(const HarnessDb& db, std::string_view workspace_id_or_path,
                                      std::string_view title, std::string_view objective,
                                      const TaskProvenance& started_by, const std::vector<std::string>& allowed_roots) {
  TRY_STATUS(require_usable_harness_lock(db));
  // No task exists yet to name the workspace, so the caller's id or path is resolved directly.
  const ResolvedWorkspace resolved =
      TRY(resolve_workspace_outside_lock(db, workspace_id_or_path, allowed_roots, IdentityCheck::upgrade));
  return with_harness_db(db, [&](SqliteConnection& connection) {
    return start_task_in(connection, resolved, title, objective, started_by, journal_degraded(db));
  });
}

Result<TaskRecord> with_db_pause_task(const HarnessDb& db, std::string_view task_id,
                                      const std::optional<std::string>& reason,
                                      const std::vector<std::string>& allowed_roots) {
  // The request is filled by position: the second value is the reason, the third the outcome and
  // the fourth the summary. Pause and abandon pass a reason, finish passes the other two and
  // resume passes none, so a change to the field order affects all four callers.
  return with_db_transition(db, task_id, allowed_roots, {TaskTransition::pause, reason, {}, {}, false});
}

Result<TaskRecord> with_db_resume_task(const HarnessDb& db, std::string_view task_id,
                                       const std::vector<std::string>& allowed_roots) {
  return with_db_transition(db, task_id, allowed_roots, {TaskTransition::resume, {}, {}, {}, false});
}

Result<TaskRecord> with_db_finish_task(const HarnessDb& db, std::string_view task_id,
                                       const std::optional<std::string>& outcome,
                                       const std::optional<std::string>& summary,
                                       const std::vector<std::string>& allowed_roots) {
  return with_db_transition(db, task_id, allowed_roots, {TaskTransition::finish, {}, outcome, summary, false});
}

Result<TaskRecord> with_db_abandon_task(const HarnessDb& db, std::string_view task_id,
                                        const std::optional<std::string>& reason,
                                        const std::vector<std::string>& allowed_roots) {
  return with_db_transition(db, task_id, allowed_roots, {TaskTransition::abandon, reason, {}, {}, false});
}

Result<TaskRecord> with_db_get_task(const HarnessDb& db, std::string_view task_id) {
  // Takes no allowed roots and resolves no workspace, so the answer comes from the database alone,
  // even for a task whose workspace would no longer resolve.
  return with_harness_read(db, [&](SqliteConnection& connection) { return get_task(connection, task_id); });
}

Result<std::optional<TaskRecord>> with_db_get_active_task(const HarnessDb& db, std::string_view workspace_id) {
  return with_harness_read(db, [&](SqliteConnection& connection) { return get_active_task(connection, workspace_id); });
}

Result<std::vector<TaskRecord>> with_db_list_tasks(const HarnessDb& db, std::string_view workspace_id_or_path,
                                                   const std::vector<std::string>& allowed_roots) {
  TRY_STATUS(require_usable_harness_lock(db));
  const ResolvedWorkspace resolved =
      TRY(resolve_workspace_outside_lock(db, workspace_id_or_path, allowed_roots, IdentityCheck::read_only));
  return with_harness_db(db, [&](SqliteConnection& connection) {
    // Lists by the id found in resolving, not by the caller's text, which may be a path.
    return list_workspace_tasks(connection, resolved.workspace.workspace_id);
  });
}

Result<TaskStateSummary> with_db_get_task_state(const HarnessDb& db, std::string_view task_id,
                                                const std::vector<std::string>& allowed_roots) {
  // Not const, unlike the record in with_db_transition, because it is moved into the summary
  // below. The summary therefore starts from this earlier read; the task is not fetched again
  // after the workspace is resolved.
  TaskRecord task = TRY(locked_get_task(db, task_id));
  TRY_STATUS(resolve_workspace_outside_lock(db, task.workspace_id, allowed_roots, IdentityCheck::upgrade));
  return with_harness_db(db, [&](SqliteConnection& connection) {
    // Read once, so the warning and the flag given to the summary agree.
    const bool degraded = journal_degraded(db);
    std::vector<std::string> warnings;
    if (degraded) warnings.emplace_back(kJournalWriteFailedWarning);
    // The move empties the captured record, so this callback must not run twice.
    return summarize_loaded_task(connection, std::move(task), degraded, std::move(warnings));
  });
}

Result<CheckpointRecord> with_db_create_checkpoint(const HarnessDb& db, std::string_view workspace_id,
                                                   std::string_view task_id,
                                                   const std::optional<std::string>& client_note,
                                                   const std::vector<std::string>& allowed_roots) {
  TRY_STATUS(require_usable_harness_lock(db));
  const ResolvedWorkspace resolved =
      TRY(resolve_workspace_outside_lock(db, workspace_id, allowed_roots, IdentityCheck::upgrade));
  return with_harness_db(db, [&](SqliteConnection& connection) {
    // Gets the workspace id as the caller gave it as well as the resolved workspace. The workspace
    // and task ids are neighbouring arguments of the same type, so the compiler would not notice a
    // swap.
    return create_checkpoint_in(connection, workspace_id, task_id, resolved, client_note, journal_degraded(db));
  });
}

Result<std::optional<CheckpointRecord>> with_db_get_checkpoint(const HarnessDb& db, std::string_view task_id,
                                                               std::string_view checkpoint_id,
                                                               const std::vector<std::string>& allowed_roots) {
  // Must come before the lookup: a task whose workspace does not resolve under the allowed roots
  // yields a failure, not a checkpoint.
  TRY_STATUS(check_checkpoint_task(db, task_id, allowed_roots));
  return with_harness_db(
      db, [&](SqliteConnection& connection) { return find_task_checkpoint(connection, task_id, checkpoint_id); });
}

Result<CheckpointPage> with_db_list_checkpoints(const HarnessDb& db, std::string_view task_id,
                                                std::optional<std::uint64_t> limit,
                                                std::optional<std::int64_t> before_seq,
                                                std::optional<std::int64_t> after_seq,
                                                const std::vector<std::string>& allowed_roots) {
  // Needs nothing but the arguments, so unacceptable cursors fail before the lock is checked or a
  // workspace resolved. The limit is not examined here but handed on unchanged to
  // read_checkpoint_page.
  TRY_STATUS(check_checkpoint_cursors(before_seq, after_seq));
  TRY_STATUS(check_checkpoint_task(db, task_id, allowed_roots));
  return with_harness_db(db, [&](SqliteConnection& connection) {
    return read_checkpoint_page(connection, task_id, limit, before_seq, after_seq);
  });
}

}  // namespace tessarune
