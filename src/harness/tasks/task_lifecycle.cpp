/*
 * Moves a task between its states and records each move together with its journal events. Each
 * transition is a row of fixed data (TransitionRule) that one routine, transition_task_in,
 * applies: it checks the current status, prepares the texts, then updates the row, appends the
 * event and takes a checkpoint if trigger_of names one. Starting a task follows the same order
 * with an INSERT. The public functions without the _in suffix resolve the workspace and capture
 * its development state first, then hand over to the _in forms. The returned record is built in
 * memory alongside the SQL, so the two must change together.
 */
#include "harness/tasks/task_lifecycle.h"

#include "harness/checkpoints/checkpoint_rows.h"
#include "harness/events/event_journal.h"
#include "harness/events/secret_redaction.h"
#include "harness/sqlite_transaction.h"
#include "harness/tasks/task_rows.h"
#include "harness/unix_time_text.h"
#include "harness/workspace/workspace_registry.h"
#include "platform/uuid.h"

namespace tessarune {
namespace {

constexpr std::size_t kTitleLimit = 200;
constexpr std::size_t kObjectiveLimit = 2000;
constexpr std::size_t kReasonLimit = 2000;
constexpr std::size_t kOutcomeLimit = 500;
constexpr std::size_t kSummaryLimit = 2000;

// An absent text stays absent instead of becoming an empty string, so the stored row still shows
// that the agent gave none.
std::optional<std::string> sanitized(const std::optional<std::string>& text, std::size_t limit) {
  if (!text) return std::nullopt;
  return sanitize_task_text(*text, limit);
}

// The two words a checkpoint row stores as its journal health.
std::string_view health_text(bool journal_degraded) { return journal_degraded ? "degraded" : "healthy"; }

std::string status_text(TaskStatus status) { return std::string(enum_text(status)); }

// The prefix already carries the error code, so this uses the one-argument fail. It serves causes
// that come from other record operations, while db_failure serves errors straight from the
// connection.
Failure with_cause(std::string prefix, std::string_view cause) { return fail(prefix.append(cause)); }

// One task_lifecycle event of the task, inside the operation's transaction.
Result<JournalEvent> append_task_event(SqliteConnection& connection, const TaskRecord& task, std::string_view tool_name,
                                       std::string summary, std::optional<std::string> note,
                                       std::optional<std::string> checkpoint_id = std::nullopt) {
  // The kind is the same for all events written here, including create_checkpoint, so tool_name is
  // what tells them apart.
  JournalEventInput event;
  event.workspace_id = task.workspace_id;
  event.task_id = task.task_id;
  event.kind = EventKind::task_lifecycle;
  event.tool_name = std::string(tool_name);
  // Set only for the create_checkpoint event; the events of the transitions themselves leave it
  // absent.
  event.checkpoint_id = std::move(checkpoint_id);
  event.summary = std::move(summary);
  event.client_note = std::move(note);
  return append_journal_event(connection, event);
}

// The automatic checkpoint after a lifecycle event: the checkpoint row covering that
// event, latest_checkpoint_id naming it, then its create_checkpoint event.
Result<CheckpointRecord> take_checkpoint(SqliteConnection& connection, const TaskRecord& task,
                                         const DevState& dev_state, TriggerKind trigger, std::int64_t event_seq,
                                         bool journal_degraded, const std::optional<std::string>& note) {
  // The checkpoint is tied to the sequence number of the lifecycle event, so that event has to be
  // appended first. The create_checkpoint event below comes after the row and is not the one it
  // covers.
  Result<CheckpointRecord> checkpoint = create_checkpoint_row(connection, task.workspace_id, task.task_id, dev_state,
                                                              trigger, event_seq, health_text(journal_degraded), note);
  // A failure here returns to a caller whose transaction is still open and uncommitted, so the
  // task update and event already written are dropped with it.
  if (!checkpoint)
    return with_cause("DB_ERROR: Failed to create " + std::string(enum_text(trigger)) + " checkpoint: ",
                      checkpoint.error());
  // Only the row is changed here. The caller's TaskRecord is const in this function, so both
  // callers copy the new id into their own record afterwards.
  DbResult<std::int64_t> updated = connection.execute("UPDATE tasks SET latest_checkpoint_id = ?1 WHERE task_id = ?2",
                                                      {checkpoint->checkpoint_id, task.task_id});
  if (!updated) return db_failure("DB_ERROR: Failed to update task latest_checkpoint_id: ", updated.error());
  // Needs the finished checkpoint, because the event carries its id and uses its observed_summary
  // as the event text.
  Result<JournalEvent> event = append_task_event(connection, task, "create_checkpoint", checkpoint->observed_summary,
                                                 note, checkpoint->checkpoint_id);
  if (!event) return with_cause("DB_ERROR: Failed to append checkpoint event: ", event.error());
  return checkpoint;
}

Result<SqliteTransaction> begin(SqliteConnection& connection) { return begin_write_transaction(connection); }

// The operation name goes into the failure text, as in "DB_COMMIT_ERROR: Failed to commit
// pause_task transaction: ".
Result<void> commit(SqliteTransaction& transaction, std::string_view operation) {
  return commit_write_transaction(transaction,
                                  "DB_COMMIT_ERROR: Failed to commit " + std::string(operation) + " transaction: ");
}

// What is fixed about each transition.
struct TransitionRule {
  // Also names the operation in the append and commit failure texts.
  std::string_view operation;  // the tool name of its event
  std::string_view verb;       // "Paused" in "Paused task: <title>"
  // Must match the status that update_sql sets, since apply_update copies this value into the
  // returned record without reading the row again.
  TaskStatus to;
  // This flag and from_paused must allow the same statuses as the WHERE clause of update_sql. If
  // the flags allowed more, the update would match no row and a plain refusal would surface as
  // STATE_CONFLICT.
  bool from_in_progress;
  bool from_paused;
  // The refusal is refusal_head + the current status + refusal_tail.
  std::string_view refusal_head;
  std::string_view refusal_tail;
  // Its numbered placeholders are filled by update_parameters, so a change to their order has to
  // be made in both places.
  std::string_view update_sql;
};

const TransitionRule& rule_of(TaskTransition kind) {
  // Pausing a task that is already paused is refused with "Cannot pause task in 'paused' state
  // (must be in_progress)".
  static const TransitionRule kPause{
      "pause_task",
      "Paused",
      TaskStatus::paused,
      true,
      false,
      "Cannot pause task in '",
      "' state (must be in_progress)",
      "UPDATE tasks SET status = 'paused', updated_at = ?1 WHERE task_id = ?2 AND status = 'in_progress'"};
  static const TransitionRule kResume{
      "resume_task",
      "Resumed",
      TaskStatus::in_progress,
      false,
      true,
      "Cannot resume task in '",
      "' state (must be paused)",
      "UPDATE tasks SET status = 'in_progress', updated_at = ?1 WHERE task_id = ?2 AND status = 'paused'"};
  // ?3 appears twice, so updated_at and finished_at receive the same time from one parameter, and
  // four values are bound for five uses.
  static const TransitionRule kFinish{
      "finish_task",
      "Finished",
      TaskStatus::completed,
      true,
      true,
      "Cannot finish task in '",
      "' state (must be in_progress or paused)",
      "UPDATE tasks SET status = 'completed', client_outcome = ?1, client_summary = ?2, updated_at = ?3, "
      "finished_at = ?3 WHERE task_id = ?4 AND status IN ('in_progress', 'paused')"};
  // The reason takes the place of a summary, and client_outcome is left as it was.
  static const TransitionRule kAbandon{
      "abandon_task",
      "Abandoned",
      TaskStatus::abandoned,
      true,
      true,
      "Cannot abandon task already in terminal state '",
      "'",
      "UPDATE tasks SET status = 'abandoned', client_summary = ?1, updated_at = ?2, finished_at = ?2 "
      "WHERE task_id = ?3 AND status IN ('in_progress', 'paused')"};
  // A new transition needs its own case here, because a kind that matches none of the returns ends
  // up with the abandon rule.
  switch (kind) {
    case TaskTransition::pause: return kPause;
    case TaskTransition::resume: return kResume;
    case TaskTransition::finish: return kFinish;
    case TaskTransition::abandon: break;
  }
  return kAbandon;
}

// The agent's texts of one transition, sanitised, and where they go.
struct TransitionTexts {
  std::optional<std::string> outcome;  // finish: client_outcome
  std::optional<std::string> summary;  // finish: client_summary; abandon: the reason
  std::optional<std::string> note;     // the note of the event and the checkpoint
};

// Picks the texts that matter for the kind and ignores the rest of the request; an outcome passed
// with a pause, for example, is dropped. For finish and abandon the note is a copy of the
// sanitised summary, so the row, the event and the checkpoint hold the same words. The outcome of
// a finish goes to the task row only.
TransitionTexts texts_of(const TaskTransitionRequest& request) {
  TransitionTexts texts;
  switch (request.kind) {
    case TaskTransition::pause: texts.note = sanitized(request.reason, kReasonLimit); break;
    case TaskTransition::resume: break;
    case TaskTransition::finish:
      texts.outcome = sanitized(request.outcome, kOutcomeLimit);
      texts.summary = sanitized(request.summary, kSummaryLimit);
      texts.note = texts.summary;
      break;
    case TaskTransition::abandon:
      texts.summary = sanitized(request.reason, kReasonLimit);
      texts.note = texts.summary;
      break;
  }
  return texts;
}

// The values in placeholder order for the rule's update_sql. For abandon that is ?1 summary, ?2
// now, ?3 task id; for pause and resume it is ?1 now, ?2 task id.
SqlParams update_parameters(TaskTransition kind, const TransitionTexts& texts, const std::string& now,
                            const std::string& task_id) {
  switch (kind) {
    case TaskTransition::finish: return {texts.outcome, texts.summary, now, task_id};
    case TaskTransition::abandon: return {texts.summary, now, task_id};
    default: return {now, task_id};
  }
}

// The record read at the start with the fields the update changed.
void apply_update(TaskRecord& task, TaskTransition kind, const TransitionTexts& texts, const std::string& now) {
  task.status = rule_of(kind).to;
  task.updated_at = now;
  if (kind == TaskTransition::finish) task.client_outcome = texts.outcome;
  // Only the two terminal transitions touch these fields. Pause and resume keep whatever the row
  // held when it was read.
  if (kind == TaskTransition::finish || kind == TaskTransition::abandon) {
    task.client_summary = texts.summary;
    task.finished_at = now;
  }
}

// The single place that decides which transitions take a checkpoint. transition_takes_checkpoint
// asks it before the capture and transition_task_in asks it again before writing, so the two
// cannot disagree.
std::optional<TriggerKind> trigger_of(TaskTransition kind) {
  if (kind == TaskTransition::finish) return TriggerKind::task_finish;
  if (kind == TaskTransition::abandon) return TriggerKind::task_abandon;
  return std::nullopt;
}

// The workspace of a task on the locked connection, captured when a checkpoint needs it.
Result<ResolvedWorkspace> resolve_task_workspace(SqliteConnection& connection, const TaskRecord& task,
                                                 const std::vector<std::string>& allowed_roots, bool capture) {
  // Starts with an empty DevState, which stays empty for pause and resume; nothing reads it there
  // because they take no checkpoint.
  ResolvedWorkspace resolved{TRY(resolve_workspace(connection, task.workspace_id, allowed_roots)), DevState{}};
  if (capture) resolved.dev_state = capture_dev_state(resolved.workspace.canonical_root);
  return resolved;
}

Result<TaskRecord> transition_task(SqliteConnection& connection, std::string_view task_id,
                                   const std::vector<std::string>& allowed_roots,
                                   const TaskTransitionRequest& request) {
  // Read here only to learn the workspace. transition_task_in reads the task again and judges the
  // status from that second read.
  const TaskRecord task = TRY(get_task(connection, task_id));
  const ResolvedWorkspace resolved =
      TRY(resolve_task_workspace(connection, task, allowed_roots, transition_takes_checkpoint(request.kind)));
  return transition_task_in(connection, task_id, resolved, request);
}

}  // namespace

Result<TaskRecord> start_task_in(SqliteConnection& connection, const ResolvedWorkspace& resolved,
                                 std::string_view title, std::string_view objective, const TaskProvenance& started_by,
                                 bool journal_degraded) {
  const WorkspaceRecord& workspace = resolved.workspace;
  // The INSERT below has no such condition of its own, so the caller has to hold the database lock
  // from this read until the commit. Paused tasks do not count and do not block a new start.
  const std::optional<TaskRecord> active = TRY(get_active_task(connection, workspace.workspace_id));
  if (active)
    return fail("ACTIVE_TASK_EXISTS", "Workspace '" + workspace.workspace_id +
                                          "' already has an active in_progress task '" + active->task_id + "' ('" +
                                          active->title + "'). Pause or finish it first.");
  TaskRecord task;
  task.workspace_id = workspace.workspace_id;
  // The sanitised title is also the one used in the event summary, so the raw text reaches neither
  // the row nor the journal.
  task.title = sanitize_task_text(title, kTitleLimit);
  task.objective = sanitize_task_text(objective, kObjectiveLimit);
  task.status = TaskStatus::in_progress;
  // Taken from the same capture that the task_start checkpoint uses, so the baseline and the first
  // checkpoint describe one moment.
  task.baseline_git_state = baseline_git_state_of(resolved.dev_state.git);
  task.started_by = started_by;
  task.created_at = current_unix_seconds_text();
  task.updated_at = task.created_at;
  // Generated before the transaction opens, so a failure here has nothing to undo.
  Result<std::string> hex = random_uuid_v4_hex();
  if (!hex) return with_cause("DB_ERROR: Failed to create task: ", hex.error());
  task.task_id = "task_" + *hex;

  SqliteTransaction transaction = TRY(begin(connection));
  // latest_checkpoint_id starts as NULL because the checkpoint can only be made after the task row
  // and its start event exist; take_checkpoint fills it in within the same transaction. ?7 serves
  // both created_at and updated_at.
  DbResult<std::int64_t> inserted = connection.execute(
      "INSERT INTO tasks (task_id, workspace_id, title, objective, status, baseline_git_state_json, started_by_json, "
      "latest_checkpoint_id, client_outcome, client_summary, created_at, updated_at, finished_at) "
      "VALUES (?1, ?2, ?3, ?4, 'in_progress', ?5, ?6, NULL, NULL, NULL, ?7, ?7, NULL)",
      {task.task_id, task.workspace_id, task.title, task.objective,
       serialize_baseline_git_state_text(task.baseline_git_state), serialize_task_provenance_text(task.started_by),
       task.created_at});
  if (!inserted) return db_failure("DB_ERROR: Failed to create task: ", inserted.error());

  Result<JournalEvent> event =
      append_task_event(connection, task, "start_task", "Started task: " + task.title, std::nullopt);
  if (!event) return with_cause("DB_ERROR: Failed to append start_task event: ", event.error());
  // No note is passed, since a start has no text from the agent beyond its title and objective.
  const CheckpointRecord checkpoint = TRY(take_checkpoint(connection, task, resolved.dev_state, TriggerKind::task_start,
                                                          event->event_seq, journal_degraded, std::nullopt));
  // Repeats in memory what take_checkpoint wrote to the row, so the returned task matches the
  // stored one.
  task.latest_checkpoint_id = checkpoint.checkpoint_id;
  TRY_STATUS(commit(transaction, "start_task"));
  return task;
}

Result<TaskRecord> start_task(SqliteConnection& connection, std::string_view workspace_id_or_path,
                              std::string_view title, std::string_view objective, const TaskProvenance& started_by,
                              const std::vector<std::string>& allowed_roots, bool journal_degraded) {
  WorkspaceRecord workspace = TRY(resolve_workspace(connection, workspace_id_or_path, allowed_roots));
  // Runs before the call below because that call moves the workspace away, and before any
  // transaction so that none is open during the capture.
  DevState dev_state = capture_dev_state(workspace.canonical_root);
  return start_task_in(connection, {std::move(workspace), std::move(dev_state)}, title, objective, started_by,
                       journal_degraded);
}

bool transition_takes_checkpoint(TaskTransition kind) { return trigger_of(kind).has_value(); }

// Takes a workspace that should be the task's own: the development state in it goes into the
// checkpoint, while ids come from the task row. The status is tested twice, once here for a clear
// refusal and once in the UPDATE for a change made in between.
Result<TaskRecord> transition_task_in(SqliteConnection& connection, std::string_view task_id,
                                      const ResolvedWorkspace& resolved, const TaskTransitionRequest& request) {
  const TransitionRule& rule = rule_of(request.kind);
  TaskRecord task = TRY(get_task(connection, task_id));
  const bool allowed = (rule.from_in_progress && task.status == TaskStatus::in_progress) ||
                       (rule.from_paused && task.status == TaskStatus::paused);
  if (!allowed)
    return fail("INVALID_TASK_STATE",
                std::string(rule.refusal_head) + status_text(task.status) + std::string(rule.refusal_tail));
  // Resume is the only transition that puts a task back in progress, so it alone has to look for
  // another active one.
  if (request.kind == TaskTransition::resume) {
    const std::optional<TaskRecord> active = TRY(get_active_task(connection, task.workspace_id));
    // A match on the task's own id means it became active after the read above. That case is let
    // through to the UPDATE, which then finds no paused row and reports STATE_CONFLICT.
    if (active && active->task_id != task.task_id)
      return fail("ACTIVE_TASK_EXISTS", "Workspace '" + task.workspace_id + "' already has active task '" +
                                            active->task_id + "' ('" + active->title + "'). Pause or finish it first.");
  }
  const TransitionTexts texts = texts_of(request);
  // One time value serves the SQL and the returned record, so both show the same second.
  const std::string now = current_unix_seconds_text();

  SqliteTransaction transaction = TRY(begin(connection));
  DbResult<std::int64_t> changed =
      connection.execute(rule.update_sql, update_parameters(request.kind, texts, now, task.task_id));
  if (!changed) return db_failure("DB_ERROR: Failed to update task to " + status_text(rule.to) + ": ", changed.error());
  // The WHERE clause repeats the allowed statuses, so zero rows means the task left them after it
  // was read. Returning here leaves the transaction uncommitted.
  if (*changed == 0) return fail("STATE_CONFLICT", "Task status changed concurrently");

  // Uses the record as it was before the update, which is enough because the event takes only the
  // ids and the title from it.
  Result<JournalEvent> event =
      append_task_event(connection, task, rule.operation, std::string(rule.verb) + " task: " + task.title, texts.note);
  if (!event)
    return with_cause("DB_ERROR: Failed to append " + std::string(rule.operation) + " event: ", event.error());
  apply_update(task, request.kind, texts, now);
  // For pause and resume the optional is empty, the block is skipped and latest_checkpoint_id
  // keeps its earlier value.
  if (const std::optional<TriggerKind> trigger = trigger_of(request.kind)) {
    const CheckpointRecord checkpoint = TRY(take_checkpoint(connection, task, resolved.dev_state, *trigger,
                                                            event->event_seq, request.journal_degraded, texts.note));
    task.latest_checkpoint_id = checkpoint.checkpoint_id;
  }
  // The record is returned only once this succeeds, so a caller never receives a state that was
  // not stored.
  TRY_STATUS(commit(transaction, rule.operation));
  return task;
}

Result<TaskRecord> pause_task(SqliteConnection& connection, std::string_view task_id,
                              const std::optional<std::string>& reason, const std::vector<std::string>& allowed_roots) {
  // The braces follow the field order of TaskTransitionRequest: kind, reason, outcome, summary,
  // journal_degraded. The last is false because a pause takes no checkpoint to report it in.
  return transition_task(connection, task_id, allowed_roots, {TaskTransition::pause, reason, {}, {}, false});
}

Result<TaskRecord> resume_task(SqliteConnection& connection, std::string_view task_id,
                               const std::vector<std::string>& allowed_roots) {
  return transition_task(connection, task_id, allowed_roots, {TaskTransition::resume, {}, {}, {}, false});
}

Result<TaskRecord> finish_task(SqliteConnection& connection, std::string_view task_id,
                               const std::optional<std::string>& outcome, const std::optional<std::string>& summary,
                               const std::vector<std::string>& allowed_roots, bool journal_degraded) {
  // The empty braces stand for the reason, which a finish does not use.
  return transition_task(connection, task_id, allowed_roots,
                         {TaskTransition::finish, {}, outcome, summary, journal_degraded});
}

Result<TaskRecord> abandon_task(SqliteConnection& connection, std::string_view task_id,
                                const std::optional<std::string>& reason, const std::vector<std::string>& allowed_roots,
                                bool journal_degraded) {
  return transition_task(connection, task_id, allowed_roots,
                         {TaskTransition::abandon, reason, {}, {}, journal_degraded});
}

}  // namespace tessarune
