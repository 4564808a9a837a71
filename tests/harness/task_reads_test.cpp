// Reading tasks (by id, the one in progress, all of a workspace) and the task state
// summary, on a real harness database with rows written directly.

#include <gtest/gtest.h>

#include "harness/tasks/task_access.h"
#include "harness/tasks/task_rows.h"
#include "harness/tasks/task_state_summary.h"
#include "harness/task_store_fixture.h"
#include "platform/clock.h"

namespace tessarune {
namespace {

class TaskReads : public test::TaskStore {
 protected:
  void add_task(const std::string& id, const std::string& workspace, const std::string& status,
                const std::string& created_at = "1700000000") {
    run([&](SqliteConnection& c) { testing::insert_task_row(c, id, workspace, status, created_at); });
  }
  std::vector<std::string> ids(const Result<std::vector<TaskRecord>>& tasks) {
    EXPECT_TRUE(tasks) << tasks.error();
    std::vector<std::string> out;
    if (tasks)
      for (const TaskRecord& t : *tasks) out.push_back(t.task_id);
    return out;
  }
};

TEST_F(TaskReads, FindsTasksByIdWorkspaceAndStatus) {
  add_task("task_old", "ws_a", "completed", "1700000001");
  add_task("task_new", "ws_a", "paused", "1700000300");
  add_task("task_mid", "ws_a", "in_progress", "1700000200");
  add_task("task_b", "ws_b", "paused");

  Result<TaskRecord> task = with_db_get_task(db_, "task_mid");
  ASSERT_TRUE(task) << task.error();
  EXPECT_EQ(task->status, TaskStatus::in_progress);
  EXPECT_FALSE(task->latest_checkpoint_id || task->client_outcome || task->client_summary || task->finished_at);
  EXPECT_EQ(with_db_get_task(db_, "task_x").error(), "TASK_NOT_FOUND: Task 'task_x' does not exist");
  EXPECT_EQ(with_db_get_task(db_, "").error(), "TASK_NOT_FOUND: Task '' does not exist");

  EXPECT_EQ(with_db_get_active_task(db_, "ws_a").value()->task_id, "task_mid");
  EXPECT_FALSE(with_db_get_active_task(db_, "ws_b").value());
  EXPECT_FALSE(with_db_get_active_task(db_, "ws_unknown").value());

  const std::vector<std::string> newest_first = {"task_new", "task_mid", "task_old"};
  EXPECT_EQ(ids(with_db_list_tasks(db_, "ws_a", roots())), newest_first);
  EXPECT_EQ(ids(with_db_list_tasks(db_, (root() / "alpha").string(), roots())), newest_first);
  EXPECT_TRUE(ids(with_db_list_tasks(db_, "ws_b", roots())) == std::vector<std::string>{"task_b"});
  EXPECT_EQ(with_db_list_tasks(db_, "ws_unknown", roots()).error(),
            "WORKSPACE_NOT_FOUND: Workspace 'ws_unknown' not found in registry");
  EXPECT_FALSE(with_db_list_tasks(db_, "ws_a", {(scratch_ / "elsewhere").string()}));
}

TEST_F(TaskReads, ReportsCorruptRowsWithTheirTexts) {
  add_task("task_1", "ws_a", "paused");
  struct Case {
    std::string corruption, error;
  };
  const std::vector<Case> cases = {
      {"status = 'Paused'", "TASK_RECORD_CORRUPT: Invalid status 'Paused' in task 'task_1'"},
      {"baseline_git_state_json = 'nope'", "TASK_RECORD_CORRUPT: Malformed baseline_git_state JSON in task 'task_1': "},
      {"baseline_git_state_json = '{}'",
       "TASK_RECORD_CORRUPT: Malformed baseline_git_state JSON in task 'task_1': missing field"},
      {"started_by_json = '[1]'", "TASK_RECORD_CORRUPT: Malformed started_by JSON in task 'task_1': "},
      {"title = X'41'", "DB_ERROR: Failed to read title: "},
      {"finished_at = X'41'", "DB_ERROR: Failed to read finished_at: "},
  };
  for (const Case& c : cases) {
    execute("PRAGMA ignore_check_constraints = ON; UPDATE tasks SET " + c.corruption +
            "; PRAGMA ignore_check_constraints = OFF;");
    Result<TaskRecord> got = with_db_get_task(db_, "task_1");
    ASSERT_FALSE(got) << c.corruption;
    EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
    Result<std::vector<TaskRecord>> listed = with_db_list_tasks(db_, "ws_a", roots());
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), got.error());
    execute("DELETE FROM tasks");
    add_task("task_1", "ws_a", "paused");
  }
}

TEST_F(TaskReads, SummarisesATasksState) {
  std::int64_t now_s = 1'700'000'100;
  ScopedUnixClock clock([&] { return now_s * 1000; });
  add_task("task_1", "ws_a", "in_progress");

  Result<TaskStateSummary> summary = with_db_get_task_state(db_, "task_1", roots());
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->task.task_id, "task_1");
  EXPECT_EQ(summary->active_duration_secs, 100u);
  EXPECT_EQ(summary->event_count, 0u);
  EXPECT_FALSE(summary->last_event);
  EXPECT_EQ(summary->journal_health, "healthy");
  EXPECT_TRUE(summary->warnings.empty());

  JournalEventInput event;
  event.workspace_id = "ws_a";
  event.task_id = "task_1";
  event.tool_name = "read_file";
  event.summary = "first";
  ASSERT_TRUE(with_db_append_journal_event(db_, event));
  event.summary = "second";
  const JournalEvent second = with_db_append_journal_event(db_, event).value();
  now_s += 50;
  summary = with_db_get_task_state(db_, "task_1", roots());
  EXPECT_EQ(summary->active_duration_secs, 150u);
  EXPECT_EQ(summary->event_count, 2u);
  EXPECT_EQ(summary->last_event, second);

  // A finished task keeps its span; an unreadable start counts as now; an end
  // before the start is 0.
  execute("UPDATE tasks SET status = 'completed', finished_at = '1700000040'");
  EXPECT_EQ(with_db_get_task_state(db_, "task_1", roots())->active_duration_secs, 40u);
  execute("UPDATE tasks SET finished_at = '1699999999'");
  EXPECT_EQ(with_db_get_task_state(db_, "task_1", roots())->active_duration_secs, 0u);
  execute("UPDATE tasks SET status = 'paused', finished_at = NULL, created_at = 'yesterday'");
  EXPECT_EQ(with_db_get_task_state(db_, "task_1", roots())->active_duration_secs, 0u);

  // A degraded journal: the health and the single warning.
  db_.journal_degraded->store(true);
  summary = with_db_get_task_state(db_, "task_1", roots());
  EXPECT_EQ(summary->journal_health, "degraded");
  EXPECT_EQ(summary->warnings,
            std::vector<std::string>{"JOURNAL_WRITE_FAILED: One or more previous events could not be recorded"});

  // A newest event that does not read fails the summary; an unknown task too.
  execute("PRAGMA ignore_check_constraints = ON; UPDATE events SET kind = 'odd' WHERE event_seq = " +
          std::to_string(second.event_seq) + "; PRAGMA ignore_check_constraints = OFF;");
  EXPECT_EQ(with_db_get_task_state(db_, "task_1", roots()).error(),
            "JOURNAL_EVENT_CORRUPT: Invalid kind 'odd' in event '" + second.event_id + "'");
  EXPECT_EQ(with_db_get_task_state(db_, "task_x", roots()).error(), "TASK_NOT_FOUND: Task 'task_x' does not exist");
}

TEST_F(TaskReads, ReadsTaskTimesAsUnsignedDecimalSeconds) {
  EXPECT_EQ(parse_task_time("1700000000"), 1700000000u);
  EXPECT_EQ(parse_task_time("+12"), 12u);
  EXPECT_EQ(parse_task_time("18446744073709551615"), 18446744073709551615u);
  for (const char* bad : {"", "+", "-1", "++1", " 1", "1.5", "18446744073709551616", "0x10"})
    EXPECT_FALSE(parse_task_time(bad)) << bad;
}

}  // namespace
}  // namespace tessarune
