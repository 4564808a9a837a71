/*
 * Checks how task records, their provenance and their state summaries are written as JSON, and how
 * provenance and status texts are read. The tests start from one unfinished task and change only
 * what a case needs. Absent values in these records are written as null, so the set of keys stays
 * the same whether or not a value is known. Summaries and lists are compared with the output of
 * the serializers for their parts.
 */
#include "records/task_records.h"

#include <gtest/gtest.h>

#include "support/read_case.h"

namespace tessarune {
namespace {

// Sets the members that a started task has and leaves the rest at their defaults, which is what
// the null members in the next test rely on.
TaskRecord unfinished_task() {
  TaskRecord task;
  task.task_id = "task_1";
  task.workspace_id = "ws_1";
  task.title = "Fix";
  task.objective = "Fix the bug";
  task.status = TaskStatus::in_progress;
  task.created_at = "100";
  task.updated_at = "200";
  return task;
}

TEST(TaskRecordsTest, UnfinishedTaskWritesNullsAndSortsKeys) {
  // The untouched baseline_git_state is still written as a full object, with null for branch and
  // head and a clean status, not as null itself.
  EXPECT_EQ(to_json_text(serialize_task_record(unfinished_task())),
            R"({"baseline_git_state":{"branch":null,"changed_file_count":0,"changed_files":[],)"
            R"("changed_files_truncated":false,"head":null,"is_repo":false,"status":{"state":"clean"}},)"
            R"("client_outcome":null,"client_summary":null,"created_at":"100","finished_at":null,)"
            R"("latest_checkpoint_id":null,"objective":"Fix the bug",)"
            R"("started_by":{"authenticated_account":null,"client_label":null},"status":"in_progress",)"
            R"("task_id":"task_1","title":"Fix","updated_at":"200","workspace_id":"ws_1"})");
}

TEST(TaskRecordsTest, StatusTextsAndParser) {
  EXPECT_EQ(format_task_status(TaskStatus::abandoned), "abandoned");
  // Parsing needs the exact lower-case text with an underscore: another case or a hyphen gives an
  // empty result.
  EXPECT_EQ(parse_task_status("paused"), TaskStatus::paused);
  EXPECT_FALSE(parse_task_status("Paused"));
  EXPECT_FALSE(parse_task_status("in-progress"));
}

TEST(TaskRecordsTest, ProvenanceTextAndValue) {
  EXPECT_EQ(serialize_task_provenance_text({}), R"({"authenticated_account":null,"client_label":null})");
  EXPECT_EQ(serialize_task_provenance_text({"octo", "cli"}),
            R"({"authenticated_account":"octo","client_label":"cli"})");
  EXPECT_EQ(to_json_text(serialize_task_provenance({std::nullopt, "cli"})),
            R"({"authenticated_account":null,"client_label":"cli"})");
}

TEST(TaskRecordsTest, ProvenanceReadingOutcomes) {
  expect_read_cases<TaskProvenance>(
      {
          {"{}", TaskProvenance{}, ""},
          {R"({"authenticated_account":"octo","client_label":null,"extra":{}})", TaskProvenance{"octo", std::nullopt},
           ""},
          {R"([null,"cli"])", TaskProvenance{std::nullopt, "cli"}, ""},
          {"  \n ", std::nullopt, "EOF while parsing a value at line 2 column 1"},
          {R"([null])", std::nullopt,
           "invalid length 1, expected struct TaskProvenance with 2 elements at line 1 column 5"},
          {R"({"client_label":"a","client_label":"b"})", std::nullopt,
           "duplicate field `client_label` at line 1 column 34"},
          {"true", std::nullopt, "invalid type: boolean `true`, expected struct TaskProvenance at line 1 column 4"},
      },
      deserialize_task_provenance);
}

TEST(TaskRecordsTest, StateSummaryWithoutEventsHasNullLastEvent) {
  TaskStateSummary summary{unfinished_task(), 0, 0, std::nullopt, "healthy", {}};
  JsonValue value = serialize_task_state_summary(summary);
  EXPECT_EQ(value.size(), 6u);
  // The key last_event stays in place with null when there are no events, so the summary has six
  // keys here too.
  EXPECT_TRUE(value["last_event"].is_null());
  EXPECT_EQ(value["event_count"], 0);
  EXPECT_EQ(value["task"], serialize_task_record(summary.task));
  EXPECT_EQ(to_json_text(value["warnings"]), "[]");

  summary.last_event = JournalEvent{};
  summary.warnings = {"JOURNAL_WRITE_FAILED: One or more previous events could not be recorded"};
  // The summary must be serialized again, because the earlier value does not follow later changes
  // to the struct.
  value = serialize_task_state_summary(summary);
  EXPECT_EQ(value["last_event"], serialize_journal_event(JournalEvent{}));
  EXPECT_EQ(value["warnings"].size(), 1u);
}

TEST(TaskRecordsTest, TaskListsKeepOrder) {
  TaskRecord second = unfinished_task();
  second.task_id = "task_2";
  // The tasks differ just in their id, so finding task_2 at index 1 shows that input order is
  // kept.
  JsonValue array = convert_task_records_to_json_array({unfinished_task(), second});
  ASSERT_EQ(array.size(), 2u);
  EXPECT_EQ(array[1]["task_id"], "task_2");
  EXPECT_EQ(convert_task_records_to_json_array({}), JsonValue::array());
}

}  // namespace
}  // namespace tessarune
