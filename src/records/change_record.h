#pragma once
// One entry of the change-history index: a file change that can be rolled back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/record_reader.h"
#include "records/json/text_writer.h"

namespace tessarune {

struct ChangeRecord {
  std::string change_id;  // "chg_" and a UUID
  std::string tool;       // the action that made the change
  std::string path;
  std::optional<std::string> before_sha256;  // none for a new file
  std::string after_sha256;
  std::optional<std::string> backup_file;  // none when there was no previous content
  std::optional<std::uint64_t> added_lines;
  std::optional<std::uint64_t> removed_lines;
  std::uint64_t created_at = 0;  // Unix milliseconds

  bool operator==(const ChangeRecord&) const = default;
};

// All nine keys in declared order, absent values as null, in the writer's layout;
// usable as an element of the index array.
void write_change_record(JsonTextWriter& w, const ChangeRecord& record);
std::string serialize_change_record(const ChangeRecord& record);
std::string serialize_change_record_pretty(const ChangeRecord& record);

// By key or by position; a missing or null optional value is absent.
Result<void> read_json_field(JsonReader& r, ChangeRecord& out);
Result<ChangeRecord> deserialize_change_record(std::string_view text);
// The history index: one JSON array of records; the first bad element fails the list.
Result<std::vector<ChangeRecord>> read_change_record_list(std::string_view text);

}  // namespace tessarune
