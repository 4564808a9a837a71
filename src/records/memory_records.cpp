/*
 * Lists the JSON members of memories, their provenance and their pages once for each type, as
 * calls on a sink, and builds the public serializers on those lists. Provenance alone also has a
 * text form and the way back from it, since it is stored as text.
 */
#include "records/memory_records.h"

#include "records/provenance_reader.h"

namespace tessarune {

// These keys are also the ones in stored rows, so renaming one affects text that was written
// earlier.
void write_json_fields(const MemoryProvenance& provenance, JsonFieldSink& sink) {
  sink.string_if_present("authenticated_account", provenance.authenticated_account);
  sink.string_if_present("client_label", provenance.client_label);
}

// The order of calls does not show in the value form, where nlohmann::json sorts members by key:
// "category" comes before "memory_seq" although it is added later.
void write_json_fields(const MemoryRecord& memory, JsonFieldSink& sink) {
  sink.i64("memory_seq", memory.memory_seq);
  sink.string("memory_id", memory.memory_id);
  sink.string("workspace_id", memory.workspace_id);
  sink.string_if_present("task_id", memory.task_id);
  sink.string_if_present("checkpoint_id", memory.checkpoint_id);
  sink.string("category", enum_text(memory.category));
  sink.string("key", memory.key);
  sink.string("content", memory.content);
  sink.string_list("tags", memory.tags);
  sink.i64_if_present("source_event_seq", memory.source_event_seq);
  sink.f64("confidence", memory.confidence);
  sink.record("provenance", memory.provenance);
  // State and is_active are written as they stand, neither derived from the other; a default
  // record has "active" with is_active false.
  sink.string("lifecycle_state", enum_text(memory.lifecycle_state));
  sink.string_if_present("supersedes_memory_id", memory.supersedes_memory_id);
  sink.boolean("is_active", memory.is_active);
  sink.string("created_at", memory.created_at);
  sink.string("updated_at", memory.updated_at);
  sink.string_if_present("archived_at", memory.archived_at);
  sink.string_if_present("archive_reason", memory.archive_reason);
}

// A default page still carries total_count 0 and has_more false, but neither of the next_ keys.
void write_json_fields(const MemoryPage& page, JsonFieldSink& sink) {
  sink.record_list("memories", page.memories);
  sink.u64("total_count", page.total_count);
  sink.boolean("has_more", page.has_more);
  sink.i64_if_present("next_before_seq", page.next_before_seq);
  sink.i64_if_present("next_after_seq", page.next_after_seq);
}

JsonValue serialize_memory_provenance(const MemoryProvenance& provenance) { return record_json_value(provenance); }
std::string serialize_memory_provenance_text(const MemoryProvenance& provenance) {
  return record_json_text(provenance);
}
JsonValue serialize_memory_record(const MemoryRecord& memory) { return record_json_value(memory); }
JsonValue serialize_memory_page(const MemoryPage& page) { return record_json_value(page); }
JsonValue convert_memory_records_to_json_array(const std::vector<MemoryRecord>& memories) {
  return records_json_array(memories);
}

// Reports a bad category as an error, where parse_memory_category gives an empty optional.
Result<MemoryCategory> deserialize_memory_category(const JsonValue& value) {
  return read_json_value<MemoryCategory>(value);
}

Result<void> read_json_field(JsonReader& r, MemoryProvenance& out) {
  return read_provenance_fields(r, "MemoryProvenance", out);
}

Result<MemoryProvenance> deserialize_memory_provenance(std::string_view text) {
  return read_json_text<MemoryProvenance>(text);
}

}  // namespace tessarune
