/*
 * Lists the JSON members of a task, its provenance and its state summary, and builds values or
 * texts from these lists. Each write_json_fields overload names its keys once against a sink, and
 * the record helpers use that list whichever form is asked for. Nested records go through their
 * own overloads, so a summary contains a whole task, which in turn contains its provenance. Only
 * the provenance is also read back here, from its text.
 */
#include "records/task_records.h"

#include "records/provenance_reader.h"

namespace tessarune {

void write_json_fields(const TaskProvenance& provenance, JsonFieldSink& sink) {
  sink.optional_string("authenticated_account", provenance.authenticated_account);
  sink.optional_string("client_label", provenance.client_label);
}

void write_json_fields(const TaskRecord& task, JsonFieldSink& sink) {
  sink.string("task_id", task.task_id);
  sink.string("workspace_id", task.workspace_id);
  sink.string("title", task.title);
  sink.string("objective", task.objective);
  // The text comes from EnumTexts<TaskStatus>, which holds no enumerator names, so its order must
  // follow the enum: paused, the second enumerator, gives "paused", the second text.
  sink.string("status", enum_text(task.status));
  sink.record("baseline_git_state", task.baseline_git_state);
  sink.record("started_by", task.started_by);
  sink.optional_string("latest_checkpoint_id", task.latest_checkpoint_id);
  sink.optional_string("client_outcome", task.client_outcome);
  sink.optional_string("client_summary", task.client_summary);
  sink.string("created_at", task.created_at);
  sink.string("updated_at", task.updated_at);
  sink.optional_string("finished_at", task.finished_at);
}

void write_json_fields(const TaskStateSummary& summary, JsonFieldSink& sink) {
  sink.record("task", summary.task);
  sink.u64("active_duration_secs", summary.active_duration_secs);
  sink.u64("event_count", summary.event_count);
  sink.optional_record("last_event", summary.last_event);
  sink.string("journal_health", summary.journal_health);
  sink.string_list("warnings", summary.warnings);
}

JsonValue serialize_task_provenance(const TaskProvenance& provenance) { return record_json_value(provenance); }
// Uses the same field list as the value form, so a key changed there also changes the text that
// task rows keep, while rows already stored keep the old key.
std::string serialize_task_provenance_text(const TaskProvenance& provenance) { return record_json_text(provenance); }
JsonValue serialize_task_record(const TaskRecord& task) { return record_json_value(task); }
JsonValue serialize_task_state_summary(const TaskStateSummary& summary) { return record_json_value(summary); }
JsonValue convert_task_records_to_json_array(const std::vector<TaskRecord>& tasks) { return records_json_array(tasks); }

Result<void> read_json_field(JsonReader& r, TaskProvenance& out) {
  // The shared reader fills the two optional members; the keys it looks for must stay equal to
  // those written for TaskProvenance above.
  return read_provenance_fields(r, "TaskProvenance", out);
}

Result<TaskProvenance> deserialize_task_provenance(std::string_view text) {
  return read_json_text<TaskProvenance>(text);
}

}  // namespace tessarune
