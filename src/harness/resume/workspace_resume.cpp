/*
 * Builds the resume report in stages that depend on one another: the selected task decides which
 * checkpoint can be the anchor, and the anchor decides whether a journal delta and a drift
 * analysis are made at all. One warnings list is shared by all stages and filled in the order they
 * run. Missing pieces mostly become warnings, while contradictory requests and failed lookups end
 * the call. The entry points differ in whether the workspace and its live state are passed in or
 * obtained here.
 */
#include "harness/resume/workspace_resume.h"

#include <algorithm>
#include "harness/context_builder/text_fill.h"

#include "harness/checkpoints/checkpoint_queries.h"
#include "harness/context_builder/dev_state_drift.h"
#include "harness/context_builder/journal_delta.h"
#include "harness/resume/resume_selection.h"
#include "harness/workspace/dev_state.h"
#include "harness/workspace/workspace_registry.h"

namespace tessarune {
namespace {

constexpr std::string_view kDegraded = "degraded";

Result<std::optional<ResumeAnchor>> select_anchor(SqliteConnection& connection, const ResumeTaskSelection& selection,
                                                  const std::optional<std::string>& checkpoint_id,
                                                  const std::vector<std::string>& allowed_roots,
                                                  std::vector<std::string>& warnings) {
  const std::optional<TaskRecord>& task = selection.selected_task;
  if (checkpoint_id) {
    // A checkpoint is looked up under the selected task, so naming one fails when selection ended
    // with candidates or nothing, even if the checkpoint exists.
    if (!task)
      return fail(fill_text("CHECKPOINT_TASK_SELECTION_REQUIRED: Cannot resolve explicit checkpoint '{}' because no "
                              "resumable task was selected. Specify 'task_id'.",
                              *checkpoint_id));
    std::optional<CheckpointRecord> found =
        TRY(get_checkpoint(connection, task->task_id, *checkpoint_id, allowed_roots));
    if (!found)
      return fail(
          fill_text("CHECKPOINT_NOT_FOUND: Checkpoint '{}' not found for task '{}'", *checkpoint_id, task->task_id));
    return ResumeAnchor{std::move(*found), ResumeAnchorSource::explicit_checkpoint};
  }
  if (!task) return std::nullopt;
  // A task that never had a checkpoint is a normal state and only warns. A recorded latest id
  // whose checkpoint isn't found is an inconsistency and fails below.
  if (!task->latest_checkpoint_id) {
    warnings.push_back(fill_text(
        "NO_ANCHOR_CHECKPOINT: Selected task '{}' has no checkpoint anchor. Create a checkpoint to establish baseline.",
        task->task_id));
    return std::nullopt;
  }
  const std::string& latest = *task->latest_checkpoint_id;
  std::optional<CheckpointRecord> found = TRY(get_checkpoint(connection, task->task_id, latest, allowed_roots));
  if (!found)
    return fail(fill_text("CHECKPOINT_NOT_FOUND: Latest checkpoint '{}' for task '{}' not found in database", latest,
                            task->task_id));
  return ResumeAnchor{std::move(*found), ResumeAnchorSource::task_latest_checkpoint};
}

Result<ResumeJournalDelta> read_delta(SqliteConnection& connection, const CheckpointRecord& anchor,
                                      std::uint64_t limit) {
  ResumeJournalDelta delta;
  delta.total_events_since_anchor = TRY(count_journal_delta_events(connection, anchor));
  // One event more than the limit is requested to learn whether older ones were left out. With a
  // limit of 100 and 130 events, 101 are fetched, 100 are kept, truncated is set and the total
  // still says 130.
  std::vector<JournalEvent> events =
      TRY(fetch_journal_delta_newest_first(connection, anchor, limit + 1, JournalDeltaReader::resume_view));
  if (events.size() > limit) {
    // The events are still newest first here, so the cut drops the oldest one. Reversing before
    // this would lose the newest instead.
    events.resize(limit);
    delta.truncated = true;
  }
  std::ranges::reverse(events);
  delta.returned_events = events.size();
  // After the reversal the front is the oldest event kept and the back the newest. With no events
  // there is no front or back to read, and both sequence fields stay as they were.
  if (!events.empty()) {
    delta.first_returned_seq = events.front().event_seq;
    delta.last_returned_seq = events.back().event_seq;
  }
  delta.events = std::move(events);
  return delta;
}

}  // namespace

Result<std::uint64_t> effective_resume_delta_limit(std::optional<std::uint64_t> delta_limit) {
  // An absent limit does not compare equal to 0, so it passes on to the default. Absent gives 100,
  // 150 stays 150, 500 is lowered to 200, and only 0 is refused.
  if (delta_limit == 0u) return fail("INVALID_ARGUMENT", "delta_limit must be between 1 and 200");
  if (!delta_limit) return kDefaultResumeDeltaLimit;
  return std::min(*delta_limit, kMaximumResumeDeltaLimit);
}

Result<WorkspaceResumeReport> resume_workspace_state_in(SqliteConnection& connection, const WorkspaceRecord& workspace,
                                                        const DevState& live_dev_state,
                                                        const ResumeWorkspaceRequest& request,
                                                        const std::vector<std::string>& allowed_roots,
                                                        bool journal_degraded) {
  // This function can be called directly, so it checks the limit itself and does not rely on the
  // callers' earlier check.
  const std::uint64_t limit = TRY(effective_resume_delta_limit(request.delta_limit));
  WorkspaceResumeReport report;
  report.workspace = workspace;
  report.live_dev_state = live_dev_state;
  std::vector<std::string>& warnings = report.warnings;
  if (live_dev_state.git.status.state == GitWorktreeState::unknown)
    warnings.push_back("GIT_STATUS_UNKNOWN: Live workspace has unknown git status: " + live_dev_state.git.status.error);

  // Selection has to come before the anchor, which reads the selected task. An unknown live git
  // status has only added a warning by now and does not stop either.
  report.selection = TRY(select_resume_task(connection, workspace.workspace_id, request.task_id, warnings));
  report.anchor = TRY(select_anchor(connection, report.selection, request.checkpoint_id, allowed_roots, warnings));
  // Without an anchor there is nothing to measure from, so the delta, the drift analysis and the
  // anchor's journal health are not filled in.
  if (report.anchor) {
    const CheckpointRecord& anchor = report.anchor->checkpoint;
    if (anchor.dev_state.git.status.state == GitWorktreeState::unknown)
      warnings.push_back("GIT_STATUS_UNKNOWN: Anchor checkpoint dev_state has unknown git status: " +
                         anchor.dev_state.git.status.error);
    report.journal_delta = TRY(read_delta(connection, anchor, limit));
    // The anchored state is the first argument and the live one the second, so drift is described
    // from the checkpoint to now.
    report.drift_analysis = analyze_dev_state_drift(anchor.dev_state, live_dev_state);
    if (report.drift_analysis->completeness == DriftCompleteness::partial)
      warnings.emplace_back(
          "DRIFT_PARTIAL_TRUNCATED: Drift analysis is partial because git status is unknown or changed files list was "
          "truncated");
    report.anchor_journal_health = anchor.journal_health;
  }
  report.current_journal_health = journal_degraded ? "degraded" : "healthy";
  if (journal_degraded)
    warnings.emplace_back(
        "JOURNAL_DEGRADED: Current session event journal is in a degraded state due to previous storage write failure");
  // Evidence counts as degraded when either the anchor's journal or the current one was. A
  // degraded anchor resumed in a healthy session gives current health "healthy" but evidence
  // health "degraded".
  const bool anchor_degraded = report.anchor_journal_health == kDegraded;
  report.evidence_health = anchor_degraded || journal_degraded ? "degraded" : "healthy";
  return report;
}

Result<WorkspaceResumeReport> resume_workspace_state(SqliteConnection& connection,
                                                     const ResumeWorkspaceRequest& request,
                                                     const std::vector<std::string>& allowed_roots,
                                                     bool journal_degraded) {
  // Refuses a zero limit before the workspace lookup and the repository capture are spent on it.
  TRY_STATUS(effective_resume_delta_limit(request.delta_limit));
  const WorkspaceRecord workspace = TRY(resolve_workspace_read_only(connection, request.workspace_id, allowed_roots));
  // The capture runs while the caller holds the connection. with_db_resume_workspace avoids this
  // by resolving first and calling resume_workspace_state_in directly.
  const DevState live = capture_dev_state(workspace.canonical_root);
  return resume_workspace_state_in(connection, workspace, live, request, allowed_roots, journal_degraded);
}

}  // namespace tessarune
