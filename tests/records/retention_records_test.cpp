/*
 * Checks how retention summaries, plans, runs and executions become JSON, and how the two kinds of
 * summary are read back. A summary has two written forms: a text that keeps the field order of the
 * struct, and a JSON value whose text comes out with sorted keys. The text form also feeds the
 * readers, which closes the round trip. Plans, runs and details are built from smaller
 * serializers, so several tests compare a nested part with the output of its own serializer
 * instead of repeating its text.
 */
#include "records/retention_records.h"

#include <gtest/gtest.h>

namespace tessarune {
namespace {

TEST(RetentionRecordsTest, SummaryTextsKeepDeclaredOrderAndValuesSort) {
  // The positional values are eligible 3, protected 2, excluded 1, actionable 3 and
  // total_evaluated 6. The text form writes them in that order, while the value form starts with
  // actionable because its keys are sorted.
  RetentionPlanSummary plan{3, 2, 1, 3, 6};
  EXPECT_EQ(serialize_retention_plan_summary_text(plan),
            R"({"eligible":3,"protected":2,"excluded":1,"actionable":3,"total_evaluated":6})");
  EXPECT_EQ(to_json_text(serialize_retention_plan_summary(plan)),
            R"({"actionable":3,"eligible":3,"excluded":1,"protected":2,"total_evaluated":6})");
  RetentionExecutionSummary execution{5, 1, 2, 2};
  EXPECT_EQ(serialize_retention_execution_summary_text(execution),
            R"({"total_actions_executed":5,"memories_archived":1,"tombstones_created":2,"noop_count":2})");
  EXPECT_EQ(to_json_text(serialize_retention_execution_summary(execution)),
            R"({"memories_archived":1,"noop_count":2,"tombstones_created":2,"total_actions_executed":5})");
  // Both round trips compare whole structs, and no field is zero, so a field lost in writing or
  // reading makes them fail.
  EXPECT_EQ(deserialize_retention_plan_summary(serialize_retention_plan_summary_text(plan)).value(), plan);
  EXPECT_EQ(deserialize_retention_execution_summary(serialize_retention_execution_summary_text(execution)).value(),
            execution);
}

TEST(RetentionRecordsTest, SummaryReadingOutcomes) {
  // Folds a read into one string, the word "read" on success and the error text otherwise, so
  // accepted and refused inputs can be compared in the same way.
  auto plan = [](std::string_view text) {
    auto read = deserialize_retention_plan_summary(text);
    return read ? std::string("read") : read.error();
  };
  auto execution = [](std::string_view text) {
    auto read = deserialize_retention_execution_summary(text);
    return read ? std::string("read") : read.error();
  };
  // A missing field is reported at the closing brace, character 56 here, because until then the
  // field could still have followed.
  EXPECT_EQ(plan(R"({"eligible":0,"protected":0,"excluded":0,"actionable":0})"),
            "missing field `total_evaluated` at line 1 column 56");
  // Three fields are missing, and the error names eligible, the first in declared order, whatever
  // order the input used.
  EXPECT_EQ(plan(R"({"total_evaluated":0,"actionable":0})"), "missing field `eligible` at line 1 column 36");
  EXPECT_EQ(plan(R"({"eligible":0,"protected":0,"excluded":0,"actionable":0,"total_evaluated":0,"note":[1]})"), "read");
  // A bad number is reported at its last character: -1 fills columns 13 and 14, and 1.0 in the
  // next case ends at column 15. A float is refused even when its value is whole.
  EXPECT_EQ(plan(R"({"eligible":-1})"), "invalid value: integer `-1`, expected usize at line 1 column 14");
  EXPECT_EQ(plan(R"({"eligible":1.0})"), "invalid type: floating point `1.0`, expected usize at line 1 column 15");
  // Column 24 is the end of the second key, so the repeat is refused at the key, even though both
  // values are equal.
  EXPECT_EQ(plan(R"({"eligible":1,"eligible":1})"), "duplicate field `eligible` at line 1 column 24");
  // An array is read by position and needs all five elements. The column is that of the last
  // element, 8, not of the closing bracket at 9.
  EXPECT_EQ(plan("[1,2,3,4]"),
            "invalid length 4, expected struct RetentionPlanSummary with 5 elements at line 1 column 8");
  EXPECT_EQ(plan("{}"), "missing field `eligible` at line 1 column 2");
  EXPECT_EQ(plan("\"x\""), "invalid type: string \"x\", expected struct RetentionPlanSummary at line 1 column 3");
  EXPECT_EQ(execution("[5,1,2,2]"), "read");
  // The largest unsigned 64-bit number still fits, and a blank after the array is accepted, while
  // the x in the last case is not.
  EXPECT_EQ(execution("[18446744073709551615,0,0,0] "), "read");
  EXPECT_EQ(execution("[5,1,2]"),
            "invalid length 3, expected struct RetentionExecutionSummary with 4 elements at line 1 column 6");
  EXPECT_EQ(execution(R"({"total_actions_executed":1,"memories_archived":0,"tombstones_created":0})"),
            "missing field `noop_count` at line 1 column 73");
  EXPECT_EQ(execution("[5,1,2,2] x"), "trailing characters at line 1 column 11");
}

TEST(RetentionRecordsTest, ActionListIsWrittenCompactInDeclaredOrder) {
  JsonTextWriter empty;
  empty.begin_object();
  write_str_json_field(empty, "plan_run_id", "run_1");
  // An empty list keeps its key and is written as [].
  write_retention_action_list_json_field(empty, "actions", {});
  empty.end_object();
  EXPECT_EQ(empty.text(), R"({"plan_run_id":"run_1","actions":[]})");

  RetentionActionRecord memory{"memory", "mem_1", "candidate", "eligible", "CANDIDATE_TTL_EXPIRED", "[]", "aa"};
  // Here an absent lifecycle_state is written as null. protected_by_refs_json already holds JSON
  // text and is written as a string, so its inner quotes come out escaped instead of forming a
  // nested array.
  RetentionActionRecord event{
      "event", "4:evt_1", std::nullopt, "protected", "EVENT_TTL_NOT_EXPIRED", R"(["transitive_dependency_graph"])", ""};
  JsonTextWriter w;
  w.begin_object();
  write_retention_action_list_json_field(w, "actions", {memory, event});
  w.end_object();
  EXPECT_EQ(w.text(),
            R"({"actions":[{"record_type":"memory","record_id":"mem_1","lifecycle_state":"candidate",)"
            R"("decision":"eligible","reason_code":"CANDIDATE_TTL_EXPIRED","protected_by_refs_json":"[]",)"
            R"("expected_state_sha256":"aa"},{"record_type":"event","record_id":"4:evt_1","lifecycle_state":null,)"
            R"("decision":"protected","reason_code":"EVENT_TTL_NOT_EXPIRED",)"
            R"("protected_by_refs_json":"[\"transitive_dependency_graph\"]","expected_state_sha256":""}]})");
}

TEST(RetentionRecordsTest, PlanAndItemValues) {
  // Three optional members are unset, which leaves six keys. Unlike the action list writer above,
  // this serializer drops absent members instead of writing null, but it keeps the empty
  // protected_by_refs list.
  RetentionPlanItem item{"checkpoint", "chk_1",      std::nullopt, "excluded",  "RETENTION_ALREADY_TOMBSTONED",
                         {},           std::nullopt, false,        std::nullopt};
  EXPECT_EQ(to_json_text(serialize_retention_plan_item(item)),
            R"({"decision":"excluded","executed":false,"protected_by_refs":[],)"
            R"("reason_code":"RETENTION_ALREADY_TOMBSTONED","record_id":"chk_1","record_type":"checkpoint"})");
  item.lifecycle_state = "archived";
  item.age_days = 12;
  item.expected_state_sha256 = "ab";
  // With all three optional members set, the count rises from 6 to 9.
  EXPECT_EQ(serialize_retention_plan_item(item).size(), 9u);

  RetentionPlan plan{"run_1", "ws_1", "default", 0, "1700000000", RetentionPlanSummary{}, {item}};
  JsonValue value = serialize_retention_plan(plan);
  EXPECT_EQ(value["evaluated_at"], "1700000000");
  EXPECT_EQ(value["summary"], serialize_retention_plan_summary(plan.summary));
  EXPECT_EQ(value["items"][0], serialize_retention_plan_item(item));
}

TEST(RetentionRecordsTest, RunRecordsAndDetails) {
  RetentionRunRecord run;
  run.run_id = "run_1";
  run.mode = "plan";
  run.effective_policy_json = R"({"hard_delete_enabled":false})";
  JsonValue value = serialize_retention_run_record(run);
  // Fourteen keys remain while client_label, request_id and plan_sha256 are unset; setting all
  // three below gives 17.
  EXPECT_EQ(value.size(), 14u);
  EXPECT_FALSE(value.contains("client_label") || value.contains("request_id") || value.contains("plan_sha256"));
  // The policy stays a string that holds JSON and is not unpacked into a nested object.
  EXPECT_TRUE(value["effective_policy_json"].is_string());
  EXPECT_EQ(value["result_summary"], serialize_retention_plan_summary({}));
  run.client_label = "cli";
  run.request_id = "req";
  run.plan_sha256 = "ff";
  EXPECT_EQ(serialize_retention_run_record(run).size(), 17u);

  RetentionRunDetail detail{run, {RetentionPlanItem{}}};
  // Joining the output of the part serializers leaves just the wrapping to check: two keys, with
  // actions before run.
  EXPECT_EQ(to_json_text(serialize_retention_run_detail(detail)),
            R"({"actions":[)" + to_json_text(serialize_retention_plan_item({})) + R"(],"run":)" +
                to_json_text(serialize_retention_run_record(run)) + "}");
  EXPECT_EQ(convert_retention_runs_to_json_array({run, run}).size(), 2u);
}

TEST(RetentionRecordsTest, ExecutionRecordsAndDetails) {
  RetentionExecutionRecord execution;
  execution.execution_id = "exec_1";
  JsonValue value = serialize_retention_execution_record(execution);
  std::vector<std::string> keys;
  // Gathering the keys checks their sorted order and their presence at once. An unset client_label
  // is left out, but request_id is there, unlike in a fresh run record.
  for (const auto& [key, member] : value.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"authenticated_account", "executed_at", "execution_id", "request_id",
                                      "result_summary", "source_plan_run_id", "source_plan_sha256", "workspace_id"}));
  execution.client_label = "cli";
  EXPECT_EQ(serialize_retention_execution_record(execution)["client_label"], "cli");

  // The declared order puts the state before ("b") ahead of the state after ("a"); sorted keys
  // turn that round in the output. The unset tombstone_id has no key until it is given 3 below.
  RetentionExecutionAction action{1, "exec_1", "run_1", 7, "memory", "mem_1", "archive_memory", "b", "a", std::nullopt};
  EXPECT_EQ(to_json_text(serialize_retention_execution_action(action)),
            R"({"after_state_sha256":"a","before_state_sha256":"b","execution_action_seq":1,"execution_id":"exec_1",)"
            R"("mutation_kind":"archive_memory","record_id":"mem_1","record_type":"memory","source_action_seq":7,)"
            R"("source_plan_run_id":"run_1"})");
  action.tombstone_id = 3;
  EXPECT_EQ(serialize_retention_execution_action(action)["tombstone_id"], 3);

  RetentionExecutionDetail detail{execution, {action}};
  JsonValue detail_value = serialize_retention_execution_detail(detail);
  EXPECT_EQ(detail_value["execution"], serialize_retention_execution_record(execution));
  EXPECT_EQ(detail_value["actions"][0], serialize_retention_execution_action(action));
  EXPECT_EQ(convert_retention_executions_to_json_array({}), JsonValue::array());
}

}  // namespace
}  // namespace tessarune
