/*
 * Follows a resume request from the choice of a task, through its anchor checkpoint, to the
 * journal events and drift since then. Each stage needs the one before: without a selected task
 * there is no anchor, and without an anchor there is no delta or drift. Cases where nothing can be
 * resumed come back as a report with a warning, while references that contradict the stored data
 * come back as errors. The tests build their state with the store helpers and compare full
 * messages, codes included.
 */
#include <gtest/gtest.h>

#include "context/context_store_fixture.h"
#include "harness/resume/resume_access.h"

namespace tessarune::test {
namespace {

using Source = ResumeSelectionSource;

class WorkspaceResume : public ContextStore {
 protected:
  // An empty workspace id becomes ws_a, so a test names just the fields it is about and can even
  // pass {}. Errors are returned for the caller to check.
  Result<WorkspaceResumeReport> resume(ResumeWorkspaceRequest request) {
    if (request.workspace_id.empty()) request.workspace_id = "ws_a";
    return with_db_resume_workspace(db_, request, roots());
  }
  // For tests that expect success. An error fails the test, but an empty report is returned and
  // the remaining checks still run.
  WorkspaceResumeReport resumed(ResumeWorkspaceRequest request) {
    Result<WorkspaceResumeReport> report = resume(std::move(request));
    EXPECT_TRUE(report) << report.error();
    return report ? *report : WorkspaceResumeReport{};
  }
  void pause(const std::string& task_id) { ASSERT_TRUE(with_db_pause_task(db_, task_id, std::nullopt, roots())); }
};

TEST_F(WorkspaceResume, DeltaLimitIsCheckedFirst) {
  // Both the workspace and the limit are bad here, and the error is about the limit, so it is
  // checked before the workspace is looked up.
  EXPECT_EQ(resume({.workspace_id = "ws_none", .delta_limit = 0}).error(),
            "INVALID_ARGUMENT: delta_limit must be between 1 and 200");
  // No limit means 100, and a larger one is cut to 200.
  EXPECT_EQ(effective_resume_delta_limit(std::nullopt), 100u);
  EXPECT_EQ(effective_resume_delta_limit(500), 200u);
  EXPECT_EQ(effective_resume_delta_limit(1), 1u);
}

TEST_F(WorkspaceResume, NoTaskAndNoPausedTasks) {
  const WorkspaceResumeReport report = resumed({});
  // An empty workspace is no error: the report explains the result through its source and one
  // warning.
  EXPECT_EQ(report.selection.selection_source, Source::no_resumable_tasks);
  EXPECT_EQ(report.warnings,
            (std::vector<std::string>{"NO_RESUMABLE_TASK: No active in_progress or paused tasks found in workspace"}));
  EXPECT_FALSE(report.anchor);
  EXPECT_EQ(report.evidence_health, "healthy");
}

TEST_F(WorkspaceResume, InProgressTaskWinsOverPausedOnes) {
  const std::string paused = start_task("ws_a");
  pause(paused);
  const std::string active = start_task("ws_a");
  const WorkspaceResumeReport report = resumed({});
  EXPECT_EQ(report.selection.selection_source, Source::active_in_progress);
  EXPECT_EQ(report.selection.selected_task->task_id, active);
  EXPECT_FALSE(report.selection.resume_required);
  // The paused task is not counted, since candidates do not matter once a task in progress is
  // found.
  EXPECT_EQ(report.selection.total_candidates, 0u);
  // The task's start checkpoint is its anchor.
  ASSERT_TRUE(report.anchor);
  EXPECT_EQ(report.anchor->anchor_source, ResumeAnchorSource::task_latest_checkpoint);
  EXPECT_TRUE(report.journal_delta && report.drift_analysis && report.anchor_journal_health);
}

TEST_F(WorkspaceResume, SinglePausedTaskIsSelected) {
  const std::string paused = start_task("ws_a");
  pause(paused);
  const WorkspaceResumeReport report = resumed({});
  EXPECT_EQ(report.selection.selection_source, Source::single_paused_task);
  // The task is selected without being asked for, but it is still paused, so the caller has to
  // resume it before working on it.
  EXPECT_TRUE(report.selection.resume_required);
  EXPECT_EQ(report.selection.total_candidates, 1u);
  // The one candidate is counted but not listed, because it is already the selected task.
  EXPECT_EQ(report.selection.returned_candidates, 0u);
  EXPECT_TRUE(report.selection.task_candidates.empty());
}

TEST_F(WorkspaceResume, ManyPausedTasksAreOfferedAsCandidates) {
  // Rows are inserted directly so that the test chooses ids and times. Twenty-five is more than
  // the twenty that a report lists.
  for (int i = 0; i < 25; ++i) {
    run([&](SqliteConnection& c) {
      testing::insert_task_row(c, "task_" + std::to_string(100 + i), "ws_a", "paused", std::to_string(1700000000 + i));
    });
  }
  const WorkspaceResumeReport report = resumed({});
  EXPECT_EQ(report.selection.selection_source, Source::multiple_paused_candidates);
  EXPECT_EQ(report.selection.total_candidates, 25u);
  EXPECT_EQ(report.selection.returned_candidates, 20u);
  EXPECT_TRUE(report.selection.candidates_truncated);
  // The ids run from task_100 to task_124 and the times rise with them, so the last one inserted
  // comes first.
  EXPECT_EQ(report.selection.task_candidates.front().task_id, "task_124");
  EXPECT_EQ(
      report.warnings.front(),
      "TASK_SELECTION_REQUIRED: Multiple (25) paused tasks exist in workspace. Specify task_id to select an anchor.");
  // With several paused tasks none is picked, so there is nothing to anchor to.
  EXPECT_FALSE(report.anchor);
}

TEST_F(WorkspaceResume, ExplicitTasks) {
  // The task exists but in the other workspace, which gives an error of its own instead of "not
  // found".
  const std::string other = start_task("ws_b");
  EXPECT_EQ(resume({.task_id = other}).error(),
            "TASK_WORKSPACE_MISMATCH: Task '" + other + "' belongs to workspace 'ws_b', not 'ws_a'");
  EXPECT_EQ(resume({.task_id = "task_none"}).error(), "TASK_NOT_FOUND: Task 'task_none' does not exist");

  const std::string done = start_task("ws_a");
  ASSERT_TRUE(with_db_finish_task(db_, done, std::nullopt, std::nullopt, roots()));
  const WorkspaceResumeReport report = resumed({.task_id = done});
  // Naming a finished task gives a report, not an error, and the task is returned as the single
  // candidate.
  EXPECT_EQ(report.selection.selection_source, Source::explicit_task_not_resumable);
  EXPECT_EQ(report.selection.total_candidates, 1u);
  EXPECT_EQ(report.selection.returned_candidates, 1u);
  EXPECT_EQ(report.warnings, (std::vector<std::string>{"TASK_NOT_RESUMABLE: Task '" + done +
                                                       "' is in terminal state 'completed' and cannot be resumed"}));
  // The same finished task together with a checkpoint is an error, because a checkpoint can be
  // resolved just within a selected task.
  EXPECT_EQ(resume({.task_id = done, .checkpoint_id = "chk_x"}).error(),
            "CHECKPOINT_TASK_SELECTION_REQUIRED: Cannot resolve explicit checkpoint 'chk_x' because no resumable task "
            "was selected. Specify 'task_id'.");

  const std::string paused = start_task("ws_a");
  pause(paused);
  const WorkspaceResumeReport explicit_paused = resumed({.task_id = paused});
  // The source is explicit_task although this is also the single paused task: naming it takes
  // precedence.
  EXPECT_EQ(explicit_paused.selection.selection_source, Source::explicit_task);
  EXPECT_TRUE(explicit_paused.selection.resume_required);
  EXPECT_EQ(resume({.task_id = paused, .checkpoint_id = "chk_x"}).error(),
            "CHECKPOINT_NOT_FOUND: Checkpoint 'chk_x' not found for task '" + paused + "'");
}

TEST_F(WorkspaceResume, TaskWithoutCheckpointHasNoAnchor) {
  // Inserted as a bare row because start_task would also create a start checkpoint, and the task
  // would then have an anchor.
  run([&](SqliteConnection& c) { testing::insert_task_row(c, "task_bare", "ws_a", "in_progress"); });
  const WorkspaceResumeReport report = resumed({});
  EXPECT_EQ(report.warnings,
            (std::vector<std::string>{"NO_ANCHOR_CHECKPOINT: Selected task 'task_bare' has no "
                                      "checkpoint anchor. Create a checkpoint to establish baseline."}));
  EXPECT_FALSE(report.anchor || report.journal_delta || report.drift_analysis || report.anchor_journal_health);
  const JsonValue json = serialize_workspace_resume_report(report);
  // Unset parts are left out of the JSON altogether, not written as null.
  EXPECT_FALSE(json.contains("anchor"));
  EXPECT_FALSE(json.contains("journal_delta"));
}

TEST_F(WorkspaceResume, JournalDeltaSinceTheAnchor) {
  const std::string task = start_task("ws_a");
  const std::string anchor = checkpoint("ws_a", task);
  // Carries the id of the anchor and so counts as part of it: the total below is 150, not 151.
  event("ws_a", task, "belongs to the anchor", anchor);
  std::vector<JournalEvent> events;
  for (int i = 0; i < 150; ++i) events.push_back(event("ws_a", task, "event " + std::to_string(i)));

  WorkspaceResumeReport report = resumed({});
  ASSERT_TRUE(report.journal_delta);
  // The checkpoint made here is newer than the one from the task's start, so it becomes the
  // anchor.
  EXPECT_EQ(report.anchor->checkpoint.checkpoint_id, anchor);
  EXPECT_EQ(report.journal_delta->total_events_since_anchor, 150u);
  EXPECT_EQ(report.journal_delta->returned_events, 100u);
  EXPECT_TRUE(report.journal_delta->truncated);
  // The default limit keeps the newest 100 of 150 events, so the first one returned has index 150
  // - 100 = 50 and the last 149.
  EXPECT_EQ(report.journal_delta->first_returned_seq, events[50].event_seq);
  EXPECT_EQ(report.journal_delta->last_returned_seq, events[149].event_seq);

  // No task id is needed with the checkpoint, since the task in progress is selected first. A
  // limit equal to the total returns everything and is not marked as truncated.
  report = resumed({.checkpoint_id = anchor, .delta_limit = 150});
  EXPECT_EQ(report.anchor->anchor_source, ResumeAnchorSource::explicit_checkpoint);
  EXPECT_EQ(report.journal_delta->returned_events, 150u);
  EXPECT_FALSE(report.journal_delta->truncated);
  report = resumed({.delta_limit = 1});
  EXPECT_EQ(report.journal_delta->events.size(), 1u);
  // The one event left is the newest, so a small limit cuts off the older end.
  EXPECT_EQ(report.journal_delta->events[0].event_seq, events[149].event_seq);
}

TEST_F(WorkspaceResume, HealthOfAnchorAndJournal) {
  const std::string task = start_task("ws_a");
  // The flag is raised just while the checkpoint is made, which stores the degraded health in the
  // anchor. Clearing it before the resume keeps the current journal healthy and separates the two
  // cases.
  set_journal_degraded(true);
  checkpoint("ws_a", task);
  set_journal_degraded(false);
  WorkspaceResumeReport report = resumed({});
  // A degraded anchor is enough to lower the overall health, even though the current journal is
  // healthy and no warning is given.
  EXPECT_EQ(report.evidence_health, "degraded");
  EXPECT_EQ(report.current_journal_health, "healthy");
  EXPECT_EQ(report.anchor_journal_health, "degraded");
  EXPECT_TRUE(report.warnings.empty());
  // Now the current journal is degraded as well, and that does add a warning.
  set_journal_degraded(true);
  report = resumed({});
  EXPECT_EQ(report.warnings.back(),
            "JOURNAL_DEGRADED: Current session event journal is in a degraded state due to previous storage write "
            "failure");
}

}  // namespace
}  // namespace tessarune::test
