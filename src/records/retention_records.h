#pragma once
// The records of retention planning and execution: the counters of a plan and of an
// execution (stored as compact text and read back), the judged items of a plan, the
// stored runs and executions with their details, and the actions list of a plan's
// digest text. Built as JSON values whose absent optional members are left out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/record_reader.h"
#include "records/json/text_writer.h"
#include "records/json/value.h"
#include "records/record_fields.h"

namespace tessarune {

struct RetentionPlanSummary {
  std::uint64_t eligible = 0;
  std::uint64_t protected_ = 0;  // "protected"
  std::uint64_t excluded = 0;
  std::uint64_t actionable = 0;
  std::uint64_t total_evaluated = 0;
  bool operator==(const RetentionPlanSummary&) const = default;
};

struct RetentionExecutionSummary {
  std::uint64_t total_actions_executed = 0;
  std::uint64_t memories_archived = 0;
  std::uint64_t tombstones_created = 0;
  std::uint64_t noop_count = 0;
  bool operator==(const RetentionExecutionSummary&) const = default;
};

// One judged record of a plan.
struct RetentionPlanItem {
  std::string record_type;
  std::string record_id;
  std::optional<std::string> lifecycle_state;
  std::string decision;  // "eligible", "protected" or "excluded"
  std::string reason_code;
  std::vector<std::string> protected_by_refs;
  std::optional<std::uint32_t> age_days;
  bool executed = false;
  std::optional<std::string> expected_state_sha256;
};

struct RetentionPlan {
  std::string run_id;
  std::string workspace_id;
  std::string policy_id;
  std::uint32_t policy_version = 0;
  std::string evaluated_at;
  RetentionPlanSummary summary;
  std::vector<RetentionPlanItem> items;
};

// One stored action of a plan, as its digest text carries it.
struct RetentionActionRecord {
  std::string record_type;
  std::string record_id;
  std::optional<std::string> lifecycle_state;  // null when absent
  std::string decision;
  std::string reason_code;
  std::string protected_by_refs_json;
  std::string expected_state_sha256;
};

struct RetentionRunRecord {
  std::string run_id;
  std::string workspace_id;
  std::string policy_id;
  std::uint32_t effective_policy_version = 0;
  std::string effective_policy_sha256;
  std::string effective_policy_json;
  bool policy_persisted = false;
  std::string mode;  // "plan" or "execute"
  std::string started_at;
  std::string completed_at;
  std::string authenticated_account;
  std::optional<std::string> client_label;
  std::optional<std::string> request_id;
  std::string cutoff_time;
  RetentionPlanSummary result_summary;
  std::uint32_t plan_schema_version = 0;
  std::optional<std::string> plan_sha256;
};

struct RetentionRunDetail {
  RetentionRunRecord run;
  std::vector<RetentionPlanItem> actions;
};

struct RetentionExecutionRecord {
  std::string execution_id;
  std::string workspace_id;
  std::string source_plan_run_id;
  std::string source_plan_sha256;
  std::string authenticated_account;
  std::optional<std::string> client_label;
  std::string request_id;
  std::string executed_at;
  RetentionExecutionSummary result_summary;
};

struct RetentionExecutionAction {
  std::int64_t execution_action_seq = 0;
  std::string execution_id;
  std::string source_plan_run_id;
  std::int64_t source_action_seq = 0;
  std::string record_type;
  std::string record_id;
  std::string mutation_kind;
  std::string before_state_sha256;
  std::string after_state_sha256;
  std::optional<std::int64_t> tombstone_id;
};

struct RetentionExecutionDetail {
  RetentionExecutionRecord execution;
  std::vector<RetentionExecutionAction> actions;
};

void write_json_fields(const RetentionPlanSummary& summary, JsonFieldSink& sink);
void write_json_fields(const RetentionExecutionSummary& summary, JsonFieldSink& sink);
void write_json_fields(const RetentionPlanItem& item, JsonFieldSink& sink);
void write_json_fields(const RetentionPlan& plan, JsonFieldSink& sink);
void write_json_fields(const RetentionActionRecord& action, JsonFieldSink& sink);
void write_json_fields(const RetentionRunRecord& run, JsonFieldSink& sink);
void write_json_fields(const RetentionRunDetail& detail, JsonFieldSink& sink);
void write_json_fields(const RetentionExecutionRecord& execution, JsonFieldSink& sink);
void write_json_fields(const RetentionExecutionAction& action, JsonFieldSink& sink);
void write_json_fields(const RetentionExecutionDetail& detail, JsonFieldSink& sink);

JsonValue serialize_retention_plan_summary(const RetentionPlanSummary& summary);
JsonValue serialize_retention_execution_summary(const RetentionExecutionSummary& summary);
// The stored compact texts of the two summaries, members in declared order.
std::string serialize_retention_plan_summary_text(const RetentionPlanSummary& summary);
std::string serialize_retention_execution_summary_text(const RetentionExecutionSummary& summary);
JsonValue serialize_retention_plan_item(const RetentionPlanItem& item);
JsonValue serialize_retention_plan(const RetentionPlan& plan);
JsonValue serialize_retention_run_record(const RetentionRunRecord& run);
JsonValue serialize_retention_run_detail(const RetentionRunDetail& detail);
JsonValue serialize_retention_execution_record(const RetentionExecutionRecord& execution);
JsonValue serialize_retention_execution_action(const RetentionExecutionAction& action);
JsonValue serialize_retention_execution_detail(const RetentionExecutionDetail& detail);
JsonValue convert_retention_runs_to_json_array(const std::vector<RetentionRunRecord>& runs);
JsonValue convert_retention_executions_to_json_array(const std::vector<RetentionExecutionRecord>& executions);

// Appends the member `key` with the actions as a compact array of objects, each with
// record_type, record_id, lifecycle_state (null when absent), decision, reason_code,
// protected_by_refs_json and expected_state_sha256: the digested form of a plan's actions.
void write_retention_action_list_json_field(JsonTextWriter& w, std::string_view key,
                                            const std::vector<RetentionActionRecord>& actions);

// Every counter is required; errors name "usize".
Result<void> read_json_field(JsonReader& r, RetentionPlanSummary& out);
Result<void> read_json_field(JsonReader& r, RetentionExecutionSummary& out);
Result<RetentionPlanSummary> deserialize_retention_plan_summary(std::string_view text);
Result<RetentionExecutionSummary> deserialize_retention_execution_summary(std::string_view text);

}  // namespace tessarune
