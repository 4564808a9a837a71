// The task life cycle on a real harness database: one task in progress per
// workspace, the transitions and their refusals, the events and checkpoints each
// step leaves, and steps that fail leaving nothing behind.

#include <gtest/gtest.h>

#include "harness/checkpoints/checkpoint_queries.h"
#include "harness/tasks/task_access.h"
#include "harness/tasks/task_lifecycle.h"
#include "harness/tasks/task_state_summary.h"
#include "harness/tasks/task_rows.h"
#include "harness/task_store_fixture.h"
#include "platform/clock.h"

namespace tessarune {
namespace {

class TaskLifecycle : public test::TaskStore {
 protected:
  TaskRecord start(const std::string& workspace, const std::string& title = "Refactor the parser",
                   const std::string& objective = "Split it") {
    Result<TaskRecord> task = with_db_start_task(db_, workspace, title, objective, {"octo", "cli"}, roots());
    EXPECT_TRUE(task) << task.error();
    return task.value_or(TaskRecord{});
  }
  std::int64_t rows(const std::string& table) { return count("SELECT COUNT(*) FROM " + table); }
  CheckpointRecord checkpoint(const TaskRecord& task) {
    auto found = with_db_get_checkpoint(db_, task.task_id, task.latest_checkpoint_id.value_or(""), roots());
    EXPECT_TRUE(found && *found);
    return found && *found ? **found : CheckpointRecord{};
  }
};

TEST_F(TaskLifecycle, StartsATaskWithItsEventsAndCheckpoint) {
  ScopedUnixClock clock([] { return std::int64_t{1'700'000'000'000}; });
  const TaskRecord task = start("ws_a");
  EXPECT_TRUE(task.task_id.starts_with("task_"));
  EXPECT_EQ(task.task_id.size(), 37u);
  EXPECT_EQ(task.status, TaskStatus::in_progress);
  EXPECT_EQ(task.created_at, "1700000000");
  EXPECT_EQ(task.updated_at, task.created_at);
  EXPECT_FALSE(task.finished_at || task.client_outcome || task.client_summary);
  EXPECT_EQ(task.started_by, (TaskProvenance{"octo", "cli"}));
  EXPECT_FALSE(task.baseline_git_state.is_repo);
  // Read back, the row is the record the start returned.
  EXPECT_EQ(with_db_get_task(db_, task.task_id).value(), task);
  EXPECT_EQ(text("SELECT started_by_json FROM tasks"), R"({"authenticated_account":"octo","client_label":"cli"})");

  const std::vector<JournalEvent> events = task_events(task.task_id);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].tool_name, "start_task");
  EXPECT_EQ(events[0].summary, "Started task: Refactor the parser");
  EXPECT_EQ(events[0].kind, EventKind::task_lifecycle);
  EXPECT_EQ(events[1].tool_name, "create_checkpoint");
  EXPECT_EQ(events[1].checkpoint_id, task.latest_checkpoint_id);

  const CheckpointRecord first = checkpoint(task);
  EXPECT_EQ(first.checkpoint_seq, 1);
  EXPECT_EQ(first.trigger_kind, TriggerKind::task_start);
  EXPECT_EQ(first.journal_event_seq, events[0].event_seq);
  EXPECT_EQ(first.journal_health, "healthy");
  EXPECT_EQ(first.observed_summary, "Checkpoint #1 (task_start) at no-head [clean]");
  EXPECT_EQ(events[1].summary, first.observed_summary);
  EXPECT_FALSE(first.client_note);
}

TEST_F(TaskLifecycle, KeepsOneTaskInProgressPerWorkspace) {
  const TaskRecord first = start("ws_a", "First");
  const std::int64_t events_before = rows("events");
  Result<TaskRecord> second = with_db_start_task(db_, "ws_a", "Second", "", {}, roots());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "ACTIVE_TASK_EXISTS: Workspace 'ws_a' already has an active in_progress task '" +
                                first.task_id + "' ('First'). Pause or finish it first.");
  EXPECT_EQ(rows("tasks"), 1);
  EXPECT_EQ(rows("events"), events_before);
  EXPECT_EQ(rows("checkpoints"), 1);

  // Another workspace is free; a paused task leaves the workspace free too.
  start("ws_b", "Elsewhere");
  ASSERT_TRUE(with_db_pause_task(db_, first.task_id, std::nullopt, roots()));
  const TaskRecord third = start("ws_a", "Third");

  // Resuming the paused one while the third runs: the resume wording, still paused.
  Result<TaskRecord> resumed = with_db_resume_task(db_, first.task_id, roots());
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error(), "ACTIVE_TASK_EXISTS: Workspace 'ws_a' already has active task '" + third.task_id +
                                 "' ('Third'). Pause or finish it first.");
  EXPECT_EQ(with_db_get_task(db_, first.task_id)->status, TaskStatus::paused);
  ASSERT_TRUE(with_db_finish_task(db_, third.task_id, std::nullopt, std::nullopt, roots()));
  resumed = with_db_resume_task(db_, first.task_id, roots());
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(resumed->status, TaskStatus::in_progress);
}

TEST_F(TaskLifecycle, RefusesTransitionsFromStatesThatDoNotAllowThem) {
  const TaskRecord paused = start("ws_a", "P");
  ASSERT_TRUE(with_db_pause_task(db_, paused.task_id, std::nullopt, roots()));
  const TaskRecord running = start("ws_a", "R");
  const TaskRecord completed = start("ws_b", "C");
  ASSERT_TRUE(with_db_finish_task(db_, completed.task_id, std::nullopt, std::nullopt, roots()));
  const TaskRecord abandoned = [&] {
    TaskRecord t = start("ws_b", "A");
    EXPECT_TRUE(with_db_abandon_task(db_, t.task_id, std::nullopt, roots()));
    return t;
  }();

  struct Case {
    Result<TaskRecord> outcome;
    std::string error;
  };
  const std::vector<Case> cases = {
      {with_db_pause_task(db_, paused.task_id, std::nullopt, roots()),
       "INVALID_TASK_STATE: Cannot pause task in 'paused' state (must be in_progress)"},
      {with_db_pause_task(db_, completed.task_id, std::nullopt, roots()),
       "INVALID_TASK_STATE: Cannot pause task in 'completed' state (must be in_progress)"},
      {with_db_resume_task(db_, running.task_id, roots()),
       "INVALID_TASK_STATE: Cannot resume task in 'in_progress' state (must be paused)"},
      {with_db_resume_task(db_, abandoned.task_id, roots()),
       "INVALID_TASK_STATE: Cannot resume task in 'abandoned' state (must be paused)"},
      {with_db_finish_task(db_, abandoned.task_id, std::nullopt, std::nullopt, roots()),
       "INVALID_TASK_STATE: Cannot finish task in 'abandoned' state (must be in_progress or paused)"},
      {with_db_abandon_task(db_, completed.task_id, std::nullopt, roots()),
       "INVALID_TASK_STATE: Cannot abandon task already in terminal state 'completed'"},
      {with_db_pause_task(db_, "task_unknown", std::nullopt, roots()),
       "TASK_NOT_FOUND: Task 'task_unknown' does not exist"},
      {with_db_finish_task(db_, "", std::nullopt, std::nullopt, roots()), "TASK_NOT_FOUND: Task '' does not exist"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.outcome) << c.error;
    EXPECT_EQ(c.outcome.error(), c.error);
  }
  // A paused task finishes (or is abandoned) directly.
  Result<TaskRecord> finished = with_db_finish_task(db_, paused.task_id, std::string("done"), std::nullopt, roots());
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(finished->status, TaskStatus::completed);
}

TEST_F(TaskLifecycle, EachStepLeavesItsEventsCheckpointsAndTimes) {
  std::int64_t now_ms = 1'700'000'000'000;
  ScopedUnixClock clock([&] { return now_ms; });
  const TaskRecord task = start("ws_a", "Build it");

  now_ms += 5'000;
  Result<TaskRecord> paused = with_db_pause_task(db_, task.task_id, std::string("lunch"), roots());
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->updated_at, "1700000005");
  EXPECT_EQ(paused->latest_checkpoint_id, task.latest_checkpoint_id);
  now_ms += 5'000;
  Result<TaskRecord> resumed = with_db_resume_task(db_, task.task_id, roots());
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->updated_at, "1700000010");
  EXPECT_EQ(rows("checkpoints"), 1);

  now_ms += 5'000;
  Result<TaskRecord> finished = with_db_finish_task(db_, task.task_id, std::nullopt, std::nullopt, roots());
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->finished_at, std::optional<std::string>("1700000015"));
  EXPECT_EQ(finished->updated_at, "1700000015");
  EXPECT_FALSE(finished->client_outcome || finished->client_summary);
  EXPECT_EQ(text("SELECT client_outcome FROM tasks"), std::nullopt);
  EXPECT_EQ(with_db_get_task(db_, task.task_id).value(), *finished);

  const std::vector<JournalEvent> events = task_events(task.task_id);
  std::vector<std::string> tools;
  for (const JournalEvent& e : events) tools.push_back(e.tool_name);
  EXPECT_EQ(tools, (std::vector<std::string>{"start_task", "create_checkpoint", "pause_task", "resume_task",
                                             "finish_task", "create_checkpoint"}));
  EXPECT_EQ(events[2].summary, "Paused task: Build it");
  EXPECT_EQ(events[2].client_note, std::optional<std::string>("lunch"));
  EXPECT_EQ(events[3].summary, "Resumed task: Build it");
  EXPECT_EQ(events[4].summary, "Finished task: Build it");
  EXPECT_FALSE(events[4].client_note || events[5].client_note);

  const CheckpointRecord last = checkpoint(*finished);
  EXPECT_EQ(last.checkpoint_seq, 2);
  EXPECT_EQ(last.trigger_kind, TriggerKind::task_finish);
  EXPECT_EQ(last.journal_event_seq, events[4].event_seq);
  EXPECT_EQ(events[5].checkpoint_id, last.checkpoint_id);
  EXPECT_FALSE(last.client_note);
}

TEST_F(TaskLifecycle, AbandonKeepsTheReasonAsSummaryAndNotes) {
  const TaskRecord task = start("ws_a");
  Result<TaskRecord> abandoned = with_db_abandon_task(db_, task.task_id, std::string("wrong approach"), roots());
  ASSERT_TRUE(abandoned);
  EXPECT_EQ(abandoned->status, TaskStatus::abandoned);
  EXPECT_EQ(abandoned->client_summary, std::optional<std::string>("wrong approach"));
  EXPECT_EQ(abandoned->finished_at, std::optional<std::string>(abandoned->updated_at));
  const CheckpointRecord last = checkpoint(*abandoned);
  EXPECT_EQ(last.trigger_kind, TriggerKind::task_abandon);
  EXPECT_EQ(last.client_note, std::optional<std::string>("wrong approach"));
  const std::vector<JournalEvent> events = task_events(task.task_id);
  EXPECT_EQ(events[2].summary, "Abandoned task: Refactor the parser");
  EXPECT_EQ(events[2].client_note, std::optional<std::string>("wrong approach"));
  EXPECT_EQ(events[3].client_note, std::optional<std::string>("wrong approach"));
}

TEST_F(TaskLifecycle, SanitisesTheAgentsTexts) {
  const TaskRecord task = start("ws_a", std::string(201, 't'), std::string(1500, 'o'));
  EXPECT_EQ(task.title, std::string(197, 't') + "...");
  EXPECT_EQ(task.objective, std::string(997, 'o') + "...");
  ASSERT_TRUE(with_db_abandon_task(db_, task.task_id, std::nullopt, roots()));

  const TaskRecord exact = start("ws_a", std::string(200, 'e'), std::string(1000, 'o'));
  EXPECT_EQ(exact.title, std::string(200, 'e'));
  EXPECT_EQ(exact.objective, std::string(1000, 'o'));
  Result<TaskRecord> finished =
      with_db_finish_task(db_, exact.task_id, std::string(501, 'x'), std::string("used token ghp_abcdef"), roots());
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->client_outcome, std::string(497, 'x') + "...");
  EXPECT_EQ(finished->client_summary, std::optional<std::string>("used token [REDACTED]"));

  const TaskRecord secret = start("ws_a", "deploy with password=hunter2");
  EXPECT_EQ(secret.title, "deploy with [REDACTED]");
  EXPECT_EQ(task_events(secret.task_id)[0].summary, "Started task: deploy with [REDACTED]");
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE summary LIKE '%hunter2%' OR client_note LIKE '%ghp_%'"), 0);
}

TEST_F(TaskLifecycle, RecordsDegradedJournalHealthInItsCheckpoints) {
  db_.journal_degraded->store(true);
  const TaskRecord task = start("ws_a");
  EXPECT_EQ(checkpoint(task).journal_health, "degraded");
  Result<TaskRecord> abandoned = with_db_abandon_task(db_, task.task_id, std::nullopt, roots());
  ASSERT_TRUE(abandoned);
  EXPECT_EQ(checkpoint(*abandoned).journal_health, "degraded");
}

TEST_F(TaskLifecycle, AFailedStepLeavesNoTrace) {
  refuse_inserts_into("checkpoints");
  Result<TaskRecord> refused = with_db_start_task(db_, "ws_a", "T", "", {}, roots());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "DB_ERROR: Failed to create task_start checkpoint: DB_ERROR: Failed to insert checkpoint record: refused");
  EXPECT_EQ(rows("tasks"), 0);
  EXPECT_EQ(rows("events"), 0);
  allow_inserts_into("checkpoints");

  const TaskRecord task = start("ws_a");
  const std::int64_t events = rows("events");
  refuse_inserts_into("events");
  refused = with_db_finish_task(db_, task.task_id, std::string("x"), std::nullopt, roots());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "DB_ERROR: Failed to append finish_task event: DB_ERROR: Failed to append journal event: refused");
  EXPECT_EQ(with_db_get_task(db_, task.task_id).value(), task);
  EXPECT_EQ(rows("events"), events);
  EXPECT_EQ(rows("checkpoints"), 1);
  refused = with_db_pause_task(db_, task.task_id, std::nullopt, roots());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "DB_ERROR: Failed to append pause_task event: DB_ERROR: Failed to append journal event: refused");
  EXPECT_EQ(with_db_get_task(db_, task.task_id)->status, TaskStatus::in_progress);
  allow_inserts_into("events");
}

TEST_F(TaskLifecycle, RefusesAWorkspaceThatNoLongerResolves) {
  const TaskRecord task = start("ws_a");
  std::filesystem::remove_all(root() / "alpha");
  Result<TaskRecord> paused = with_db_pause_task(db_, task.task_id, std::nullopt, roots());
  ASSERT_FALSE(paused);
  EXPECT_TRUE(paused.error().starts_with("WORKSPACE_NOT_ACCESSIBLE: PATH_NOT_FOUND: ")) << paused.error();
  Result<TaskRecord> elsewhere = with_db_start_task(db_, "ws_a", "T", "", {}, {(scratch_ / "other").string()});
  EXPECT_FALSE(elsewhere);
}

TEST_F(TaskLifecycle, TheFormsOnALockedConnectionDoTheSame) {
  run([&](SqliteConnection& c) {
    Result<TaskRecord> task = start_task(c, "ws_a", "Plain", "", {}, roots(), false);
    ASSERT_TRUE(task) << task.error();
    EXPECT_EQ(pause_task(c, task->task_id, std::nullopt, roots())->status, TaskStatus::paused);
    EXPECT_EQ(resume_task(c, task->task_id, roots())->status, TaskStatus::in_progress);
    Result<CheckpointRecord> manual = create_checkpoint(c, "ws_a", task->task_id, std::nullopt, roots(), true);
    ASSERT_TRUE(manual) << manual.error();
    EXPECT_EQ(manual->journal_health, "degraded");
    EXPECT_EQ(get_checkpoint(c, task->task_id, manual->checkpoint_id, roots())->value(), *manual);
    EXPECT_EQ(list_checkpoints_page(c, task->task_id, std::nullopt, std::nullopt, 1, roots())->checkpoints.size(), 1u);
    EXPECT_EQ(list_tasks(c, "ws_a", roots())->size(), 1u);
    EXPECT_EQ(summarize_task_state(c, task->task_id, roots(), false, {})->event_count, 5u);
    EXPECT_EQ(finish_task(c, task->task_id, std::nullopt, std::nullopt, roots(), false)->status, TaskStatus::completed);
    const std::string other = start_task(c, "ws_a", "Other", "", {}, roots(), false)->task_id;
    EXPECT_EQ(abandon_task(c, other, std::nullopt, roots(), false)->status, TaskStatus::abandoned);
  });
}

}  // namespace
}  // namespace tessarune
