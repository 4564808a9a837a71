/*
 * Turns journal events and their redaction metadata into JSON, and reads the metadata back from
 * text. An event writes its redaction as a nested object through the metadata's own member list,
 * and the insert function reuses the event's serializer. Events themselves are not parsed here.
 */
#include "records/journal_records.h"

namespace tessarune {

void write_json_fields(const RedactionMetadata& redaction, JsonFieldSink& sink) {
  sink.boolean("applied", redaction.applied);
  sink.string_if_present("reason", redaction.reason);
}

void write_json_fields(const JournalEvent& event, JsonFieldSink& sink) {
  sink.i64("event_seq", event.event_seq);
  sink.string("event_id", event.event_id);
  sink.string("workspace_id", event.workspace_id);
  // The optional_ calls keep the key with a null value, while the _if_present calls drop the key:
  // an event with neither task_id nor operation_id has "task_id":null and no operation_id.
  sink.optional_string("task_id", event.task_id);
  sink.string("timestamp", event.timestamp);
  sink.string("kind", enum_text(event.kind));
  sink.string("tool_name", event.tool_name);
  sink.optional_string("request_id", event.request_id);
  sink.string_if_present("operation_id", event.operation_id);
  sink.string("status", enum_text(event.status));
  sink.string_list("target_refs", event.target_refs);
  sink.optional_string("change_id", event.change_id);
  sink.string_if_present("checkpoint_id", event.checkpoint_id);
  sink.optional_string("before_sha256", event.before_sha256);
  sink.optional_string("after_sha256", event.after_sha256);
  // The 32-bit code goes to a 64-bit field; widening keeps the sign, so -1 stays -1.
  sink.optional_i64("exit_code", event.exit_code);
  sink.u64("duration_ms", event.duration_ms);
  sink.string("summary", event.summary);
  sink.string("observed_summary", event.observed_summary);
  sink.string_if_present("client_note", event.client_note);
  sink.record("redaction", event.redaction);
}

JsonValue serialize_journal_event(const JournalEvent& event) { return record_json_value(event); }
JsonValue serialize_redaction_metadata(const RedactionMetadata& redaction) { return record_json_value(redaction); }
std::string serialize_redaction_metadata_text(const RedactionMetadata& redaction) {
  return record_json_text(redaction);
}

JsonValue convert_journal_events_to_json_array(const std::vector<JournalEvent>& events) {
  return records_json_array(events);
}

void insert_optional_journal_event_value_field(JsonValue& object, std::string_view key,
                                               const std::optional<JournalEvent>& event) {
  // The key is inserted in both cases, so a reader finds an explicit null when there is no event.
  insert_json_value_field(object, key, event ? serialize_journal_event(*event) : JsonValue(nullptr));
}

Result<void> read_json_field(JsonReader& r, RedactionMetadata& out) {
  // reason has to be optional here because the writer leaves it out when it is absent, as in
  // {"applied":false}.
  return RecordReader("RedactionMetadata").required("applied", out.applied).optional("reason", out.reason).read(r);
}

Result<RedactionMetadata> deserialize_redaction_metadata(std::string_view text) {
  return read_json_text<RedactionMetadata>(text);
}

}  // namespace tessarune
