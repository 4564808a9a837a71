/*
 * Fills the task and then the anchor checkpoint of the shared evidence, each from an id in the
 * request or else from what the workspace and its task currently point to. The task has to be
 * selected first, because the anchor step reads evidence.task for the latest checkpoint id and for
 * the task a checkpoint is looked up under. A choice the caller did not name may end as an empty
 * slot, while a named one that cannot be used ends the build.
 */
#include "harness/context_builder/context_selection.h"

#include "harness/context_builder/text_fill.h"

#include "harness/checkpoints/checkpoint_queries.h"
#include "harness/memory/evidence_tombstones.h"
#include "harness/tasks/task_rows.h"

namespace tessarune {
namespace {

Result<bool> is_tombstoned(SqliteConnection& connection, const ContextEvidence& evidence, std::string_view type,
                           std::string_view id) {
  // A failed lookup is passed on as an error, so it cannot be mistaken for a record without a
  // tombstone.
  EvidenceTombstone tombstone =
      TRY(lookup_record_tombstone(connection, evidence.workspace.workspace_id, type, id));
  return tombstone.tombstoned;
}

Result<void> select_active_task(SqliteConnection& connection, ContextEvidence& evidence) {
  std::optional<TaskRecord> task = TRY(get_active_task(connection, evidence.workspace.workspace_id));
  // Having no active task is a normal outcome: no warning is added, and the latest anchor then
  // finds nothing to start from.
  if (!task) return {};
  if (TRY(is_tombstoned(connection, evidence, "task", task->task_id))) {
    evidence.warnings.push_back(fill_text(
        "ACTIVE_TASK_TOMBSTONED: Active task '{}' is tombstoned under retention policy", task->task_id));
    evidence.tombstoned_task.push_back(tombstone_exclusion("task:" + task->task_id, "active_task"));
    // The slot stays empty, which also keeps the latest checkpoint of this task from becoming the
    // anchor.
    return {};
  }
  evidence.task = std::move(task);
  return {};
}

Result<void> select_explicit_task(SqliteConnection& connection, ContextEvidence& evidence, const std::string& task_id) {
  // Asked before the task is loaded, so a tombstoned id reports the tombstone whatever loading it
  // would give.
  if (TRY(is_tombstoned(connection, evidence, "task", task_id)))
    return fail(fill_text("EVIDENCE_TOMBSTONED: Task '{}' is tombstoned under retention policy", task_id));
  TaskRecord task = TRY(get_task(connection, task_id));
  // The task is loaded by its id alone; without this comparison a task of another workspace could
  // enter the bundle.
  if (task.workspace_id != evidence.workspace.workspace_id)
    return fail(fill_text("TASK_WORKSPACE_MISMATCH: Task '{}' does not belong to workspace '{}'", task_id,
                            evidence.workspace.workspace_id));
  evidence.task = std::move(task);
  return {};
}

Result<void> select_latest_anchor(SqliteConnection& connection, ContextEvidence& evidence,
                                  const std::vector<std::string>& allowed_roots) {
  if (!evidence.task || !evidence.task->latest_checkpoint_id) return {};
  const std::string& checkpoint_id = *evidence.task->latest_checkpoint_id;
  if (TRY(is_tombstoned(connection, evidence, "checkpoint", checkpoint_id))) {
    evidence.warnings.push_back(fill_text(
        "ANCHOR_CHECKPOINT_TOMBSTONED: Anchor checkpoint '{}' is tombstoned under retention policy", checkpoint_id));
    evidence.tombstoned_checkpoint.push_back(tombstone_exclusion("checkpoint:" + checkpoint_id, "anchor_checkpoint"));
    return {};
  }
  // A checkpoint that is not found leaves the anchor empty without a warning, whereas an explicit
  // id fails in that case.
  evidence.anchor = TRY(get_checkpoint(connection, evidence.task->task_id, checkpoint_id, allowed_roots));
  return {};
}

Result<void> select_explicit_anchor(SqliteConnection& connection, ContextEvidence& evidence,
                                    const std::string& checkpoint_id, const std::vector<std::string>& allowed_roots) {
  if (TRY(is_tombstoned(connection, evidence, "checkpoint", checkpoint_id)))
    return fail(
        fill_text("EVIDENCE_TOMBSTONED: Checkpoint '{}' is tombstoned under retention policy", checkpoint_id));
  // Reached when the request names a checkpoint but no task, and the active task is absent or
  // tombstoned.
  if (!evidence.task)
    return fail(fill_text(
        "CHECKPOINT_TASK_SELECTION_REQUIRED: Cannot resolve explicit checkpoint '{}' without selected task",
        checkpoint_id));
  std::optional<CheckpointRecord> anchor =
      TRY(get_checkpoint(connection, evidence.task->task_id, checkpoint_id, allowed_roots));
  if (!anchor)
    return fail(fill_text("CHECKPOINT_NOT_FOUND: Checkpoint '{}' not found for task '{}'", checkpoint_id,
                            evidence.task->task_id));
  evidence.anchor = std::move(anchor);
  return {};
}

}  // namespace

Result<void> select_context_task(SqliteConnection& connection, ContextEvidence& evidence,
                                 const BuildContextRequest& request) {
  using K = ContextSectionKind;
  // Drift and events are counted from an anchor, and the anchor is reached through a task, so
  // either section needs the task even when active_task was not requested. With none of the three
  // requested, a task_id in the request is not looked at, and a wrong one raises no error.
  if (!evidence.requests(K::active_task) && !evidence.requests(K::git_drift) && !evidence.requests(K::recent_events))
    return {};
  if (request.task_id) return select_explicit_task(connection, evidence, *request.task_id);
  return select_active_task(connection, evidence);
}

Result<void> select_context_anchor(SqliteConnection& connection, ContextEvidence& evidence,
                                   const BuildContextRequest& request, const std::vector<std::string>& allowed_roots) {
  // Likewise, a checkpoint_id is ignored, not checked, when neither section that uses an anchor
  // was requested.
  if (!evidence.requests(ContextSectionKind::git_drift) && !evidence.requests(ContextSectionKind::recent_events))
    return {};
  if (request.checkpoint_id) return select_explicit_anchor(connection, evidence, *request.checkpoint_id, allowed_roots);
  return select_latest_anchor(connection, evidence, allowed_roots);
}

}  // namespace tessarune
