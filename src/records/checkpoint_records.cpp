/*
 * Describes checkpoints and pages of checkpoints as JSON fields and builds JsonValue trees from
 * them. Each write_json_fields overload passes a record's keys and values to a sink, and the
 * functions below hand the records to shared helpers that produce an object or an array. The
 * result is a value to place in a larger document, not text.
 */
#include "records/checkpoint_records.h"

namespace tessarune {

void write_json_fields(const CheckpointRecord& checkpoint, JsonFieldSink& sink) {
  sink.string("checkpoint_id", checkpoint.checkpoint_id);
  sink.string("workspace_id", checkpoint.workspace_id);
  sink.string("task_id", checkpoint.task_id);
  sink.i64("checkpoint_seq", checkpoint.checkpoint_seq);
  sink.string("trigger_kind", enum_text(checkpoint.trigger_kind));
  sink.i64("snapshot_schema_version", checkpoint.snapshot_schema_version);
  sink.record("dev_state", checkpoint.dev_state);
  sink.i64("journal_event_seq", checkpoint.journal_event_seq);
  sink.string("journal_health", checkpoint.journal_health);
  sink.string("observed_summary", checkpoint.observed_summary);
  // Skipped when there is no note, so readers must accept a missing key here, as with
  // `next_cursor` in a page.
  sink.string_if_present("client_note", checkpoint.client_note);
  sink.string("created_at", checkpoint.created_at);
}

void write_json_fields(const CheckpointPage& page, JsonFieldSink& sink) {
  sink.record_list("checkpoints", page.checkpoints);
  sink.u64("total_count", page.total_count);
  sink.boolean("has_more", page.has_more);
  sink.i64_if_present("next_cursor", page.next_cursor);
}

JsonValue serialize_checkpoint_record(const CheckpointRecord& checkpoint) { return record_json_value(checkpoint); }
JsonValue serialize_checkpoint_page(const CheckpointPage& page) { return record_json_value(page); }

// Gives the bare array, without the count and cursor that a page carries.
JsonValue convert_checkpoint_records_to_json_array(const std::vector<CheckpointRecord>& checkpoints) {
  return records_json_array(checkpoints);
}

}  // namespace tessarune
