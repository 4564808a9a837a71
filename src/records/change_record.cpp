/*
 * Converts change-history entries between records and JSON, one at a time or, when reading, as a
 * whole list. One writer serves both the compact and the indented text, and one field reader
 * describes how an entry is read back. The two name the same nine keys in the same order, and they
 * have to be changed together.
 */
#include "records/change_record.h"

#include "records/json/field_writers.h"
#include "records/record_text.h"

namespace tessarune {

void write_change_record(JsonTextWriter& w, const ChangeRecord& record) {
  w.begin_object();
  write_string_json_field(w, "change_id", record.change_id);
  write_string_json_field(w, "tool", record.tool);
  write_string_json_field(w, "path", record.path);
  write_optional_string_json_field(w, "before_sha256", record.before_sha256);
  write_string_json_field(w, "after_sha256", record.after_sha256);
  write_optional_string_json_field(w, "backup_file", record.backup_file);
  write_optional_u64_json_field(w, "added_lines", record.added_lines);
  write_optional_u64_json_field(w, "removed_lines", record.removed_lines);
  write_u64_json_field(w, "created_at", record.created_at);
  w.end_object();
}

std::string serialize_change_record(const ChangeRecord& record) {
  return write_record_text(JsonLayout::compact, record, write_change_record);
}

std::string serialize_change_record_pretty(const ChangeRecord& record) {
  return write_record_text(JsonLayout::indented, record, write_change_record);
}

// The order of these calls matters as well as the names, since a record may also be read by
// position: `before_sha256` is fourth here, as it is in the writer. The four optional fields are
// exactly those the writer may emit as null, so a new file's entry, which has no earlier hash,
// reads back unchanged.
Result<void> read_json_field(JsonReader& r, ChangeRecord& out) {
  return RecordReader("ChangeRecord")
      .required("change_id", out.change_id)
      .required("tool", out.tool)
      .required("path", out.path)
      .optional("before_sha256", out.before_sha256)
      .required("after_sha256", out.after_sha256)
      .optional("backup_file", out.backup_file)
      .optional("added_lines", out.added_lines)
      .optional("removed_lines", out.removed_lines)
      .required("created_at", out.created_at)
      .read(r);
}

Result<ChangeRecord> deserialize_change_record(std::string_view text) { return read_json_text<ChangeRecord>(text); }

Result<std::vector<ChangeRecord>> read_change_record_list(std::string_view text) {
  return read_json_text<std::vector<ChangeRecord>>(text);
}

}  // namespace tessarune
