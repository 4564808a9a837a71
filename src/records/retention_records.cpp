/*
 * Writes retention plans, runs and executions as JSON and reads back the two summaries. A detail
 * record wraps one run or execution together with its actions, and each nested part is written by
 * its own overload. Only the summaries have both a text form and a reader here, so their write and
 * read overloads must agree on keys and order. Counts, digests and JSON kept in strings are copied
 * as given, with no check against the records they describe.
 */
#include "records/retention_records.h"

namespace tessarune {
namespace {

// A required counter whose errors name "usize".
RecordReader& required_count(RecordReader& reader, std::string_view key, std::uint64_t& target) {
  // The lambda holds target by reference and runs only once the reader reads, so target must live
  // until then; the callers pass members of their out parameter, which do. As a free function it
  // cannot join a member chain, which is why the readers below use a named RecordReader and one
  // statement per key.
  return reader.field(key, FieldPresence::required, [&target](JsonReader& r) { return read_usize_field(r, target); });
}

}  // namespace

void write_json_fields(const RetentionPlanSummary& summary, JsonFieldSink& sink) {
  sink.u64("eligible", summary.eligible);
  // `protected` is a C++ keyword, so the member carries an underscore that the JSON key does not.
  // The reader below uses the same key.
  sink.u64("protected", summary.protected_);
  sink.u64("excluded", summary.excluded);
  sink.u64("actionable", summary.actionable);
  sink.u64("total_evaluated", summary.total_evaluated);
}

void write_json_fields(const RetentionExecutionSummary& summary, JsonFieldSink& sink) {
  // Zero counts are written too, since the reader requires all four keys.
  sink.u64("total_actions_executed", summary.total_actions_executed);
  sink.u64("memories_archived", summary.memories_archived);
  sink.u64("tombstones_created", summary.tombstones_created);
  sink.u64("noop_count", summary.noop_count);
}

void write_json_fields(const RetentionPlanItem& item, JsonFieldSink& sink) {
  sink.string("record_type", item.record_type);
  sink.string("record_id", item.record_id);
  // Left out when absent, whereas RetentionActionRecord writes null under the same key, so
  // consumers must handle the two shapes differently.
  sink.string_if_present("lifecycle_state", item.lifecycle_state);
  sink.string("decision", item.decision);
  sink.string("reason_code", item.reason_code);
  sink.string_list("protected_by_refs", item.protected_by_refs);
  // An age of 0 days is written; only an unknown age drops the key.
  sink.u32_if_present("age_days", item.age_days);
  sink.boolean("executed", item.executed);
  // Optional in a plan item but a plain string in RetentionActionRecord, so an action made from an
  // item needs some value for it.
  sink.string_if_present("expected_state_sha256", item.expected_state_sha256);
}

void write_json_fields(const RetentionPlan& plan, JsonFieldSink& sink) {
  sink.string("run_id", plan.run_id);
  sink.string("workspace_id", plan.workspace_id);
  sink.string("policy_id", plan.policy_id);
  sink.u32("policy_version", plan.policy_version);
  sink.string("evaluated_at", plan.evaluated_at);
  // Written as stored and not recounted from items, so a builder that changes the list must update
  // the summary as well.
  sink.record("summary", plan.summary);
  sink.record_list("items", plan.items);
}

void write_json_fields(const RetentionActionRecord& action, JsonFieldSink& sink) {
  sink.string("record_type", action.record_type);
  sink.string("record_id", action.record_id);
  // Keeps the key and writes null for an absent state.
  sink.optional_string("lifecycle_state", action.lifecycle_state);
  sink.string("decision", action.decision);
  sink.string("reason_code", action.reason_code);
  // Already JSON text, but written as a string: a list holding m1 comes out quoted and escaped,
  // and a consumer must parse it a second time to get the list.
  sink.string("protected_by_refs_json", action.protected_by_refs_json);
  sink.string("expected_state_sha256", action.expected_state_sha256);
}

void write_json_fields(const RetentionRunRecord& run, JsonFieldSink& sink) {
  sink.string("run_id", run.run_id);
  sink.string("workspace_id", run.workspace_id);
  sink.string("policy_id", run.policy_id);
  sink.u32("effective_policy_version", run.effective_policy_version);
  sink.string("effective_policy_sha256", run.effective_policy_sha256);
  // Passed on as a string so that the policy text stays exactly as stored. Rebuilding it as a
  // nested object could change the key order, and the text would then no longer match
  // effective_policy_sha256.
  sink.string("effective_policy_json", run.effective_policy_json);
  sink.boolean("policy_persisted", run.policy_persisted);
  sink.string("mode", run.mode);
  sink.string("started_at", run.started_at);
  sink.string("completed_at", run.completed_at);
  sink.string("authenticated_account", run.authenticated_account);
  sink.string_if_present("client_label", run.client_label);
  sink.string_if_present("request_id", run.request_id);
  sink.string("cutoff_time", run.cutoff_time);
  sink.record("result_summary", run.result_summary);
  sink.u32("plan_schema_version", run.plan_schema_version);
  sink.string_if_present("plan_sha256", run.plan_sha256);
}

void write_json_fields(const RetentionRunDetail& detail, JsonFieldSink& sink) {
  // The run sits under its own key beside the actions instead of being merged into the outer
  // object, so its keys cannot clash with "actions".
  sink.record("run", detail.run);
  sink.record_list("actions", detail.actions);
}

void write_json_fields(const RetentionExecutionRecord& execution, JsonFieldSink& sink) {
  sink.string("execution_id", execution.execution_id);
  sink.string("workspace_id", execution.workspace_id);
  sink.string("source_plan_run_id", execution.source_plan_run_id);
  sink.string("source_plan_sha256", execution.source_plan_sha256);
  sink.string("authenticated_account", execution.authenticated_account);
  sink.string_if_present("client_label", execution.client_label);
  // Written for every execution, unlike in a run, where the request id may be absent.
  sink.string("request_id", execution.request_id);
  sink.string("executed_at", execution.executed_at);
  sink.record("result_summary", execution.result_summary);
}

void write_json_fields(const RetentionExecutionAction& action, JsonFieldSink& sink) {
  sink.i64("execution_action_seq", action.execution_action_seq);
  sink.string("execution_id", action.execution_id);
  sink.string("source_plan_run_id", action.source_plan_run_id);
  // Points to the action in the source plan run, while execution_action_seq numbers the action on
  // the execution side; the two need not be equal.
  sink.i64("source_action_seq", action.source_action_seq);
  sink.string("record_type", action.record_type);
  sink.string("record_id", action.record_id);
  sink.string("mutation_kind", action.mutation_kind);
  sink.string("before_state_sha256", action.before_state_sha256);
  sink.string("after_state_sha256", action.after_state_sha256);
  // Left out for an action that has no tombstone.
  sink.i64_if_present("tombstone_id", action.tombstone_id);
}

void write_json_fields(const RetentionExecutionDetail& detail, JsonFieldSink& sink) {
  sink.record("execution", detail.execution);
  sink.record_list("actions", detail.actions);
}

JsonValue serialize_retention_plan_summary(const RetentionPlanSummary& summary) { return record_json_value(summary); }
JsonValue serialize_retention_execution_summary(const RetentionExecutionSummary& summary) {
  return record_json_value(summary);
}
// Counterpart of deserialize_retention_plan_summary: text made here has all five keys that the
// reader requires.
std::string serialize_retention_plan_summary_text(const RetentionPlanSummary& summary) {
  return record_json_text(summary);
}
std::string serialize_retention_execution_summary_text(const RetentionExecutionSummary& summary) {
  return record_json_text(summary);
}
JsonValue serialize_retention_plan_item(const RetentionPlanItem& item) { return record_json_value(item); }
JsonValue serialize_retention_plan(const RetentionPlan& plan) { return record_json_value(plan); }
JsonValue serialize_retention_run_record(const RetentionRunRecord& run) { return record_json_value(run); }
JsonValue serialize_retention_run_detail(const RetentionRunDetail& detail) { return record_json_value(detail); }
JsonValue serialize_retention_execution_record(const RetentionExecutionRecord& execution) {
  return record_json_value(execution);
}
JsonValue serialize_retention_execution_action(const RetentionExecutionAction& action) {
  return record_json_value(action);
}
JsonValue serialize_retention_execution_detail(const RetentionExecutionDetail& detail) {
  return record_json_value(detail);
}
// Gives a bare array of run records without their actions; serialize_retention_run_detail includes
// those for a single run.
JsonValue convert_retention_runs_to_json_array(const std::vector<RetentionRunRecord>& runs) {
  return records_json_array(runs);
}
JsonValue convert_retention_executions_to_json_array(const std::vector<RetentionExecutionRecord>& executions) {
  return records_json_array(executions);
}

void write_retention_action_list_json_field(JsonTextWriter& w, std::string_view key,
                                            const std::vector<RetentionActionRecord>& actions) {
  // A temporary sink wraps the caller's writer for this one field, so the list goes straight into
  // the text being built, without a JsonValue in between. The writer must be at a point where an
  // object member may follow.
  JsonFieldSink(w).record_list(key, actions);
}

Result<void> read_json_field(JsonReader& r, RetentionPlanSummary& out) {
  // The calls below only register keys and targets; nothing is parsed until read(r), so every key
  // has to be registered before it. A missing count is an error and does not fall back to 0.
  RecordReader reader("RetentionPlanSummary");
  required_count(reader, "eligible", out.eligible);
  required_count(reader, "protected", out.protected_);
  required_count(reader, "excluded", out.excluded);
  required_count(reader, "actionable", out.actionable);
  required_count(reader, "total_evaluated", out.total_evaluated);
  // Passes the reader's failure text on unchanged.
  return reader.read(r);
}

Result<void> read_json_field(JsonReader& r, RetentionExecutionSummary& out) {
  RecordReader reader("RetentionExecutionSummary");
  // Same order as in the writer above, which matters when the summary comes as an array: the
  // second element is memories_archived.
  required_count(reader, "total_actions_executed", out.total_actions_executed);
  required_count(reader, "memories_archived", out.memories_archived);
  required_count(reader, "tombstones_created", out.tombstones_created);
  required_count(reader, "noop_count", out.noop_count);
  return reader.read(r);
}

Result<RetentionPlanSummary> deserialize_retention_plan_summary(std::string_view text) {
  // The template argument selects the read_json_field overload above, so the text must satisfy
  // that overload's required keys.
  return read_json_text<RetentionPlanSummary>(text);
}

Result<RetentionExecutionSummary> deserialize_retention_execution_summary(std::string_view text) {
  return read_json_text<RetentionExecutionSummary>(text);
}

}  // namespace tessarune
