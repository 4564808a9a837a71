#pragma once
// A memory of a workspace (MemoryRecord) with its category, life-cycle state and
// provenance, and one page of memories (MemoryPage), built as JSON values whose
// absent optional members are left out. The provenance is also kept as compact
// text in the memories table and read back with deserialize_memory_provenance.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/enum_texts.h"
#include "records/json/record_reader.h"
#include "records/json/value.h"
#include "records/record_fields.h"

namespace tessarune {

enum class MemoryCategory : std::uint8_t {
  architecture,
  convention,
  environment,
  decision,
  gotcha,
  task_lesson,
  general,
};
enum class MemoryLifecycleState : std::uint8_t { candidate, active, superseded, archived };

template <>
struct EnumTexts<MemoryCategory> {
  static constexpr std::array<std::string_view, 7> texts{"architecture", "convention",  "environment", "decision",
                                                         "gotcha",       "task_lesson", "general"};
};
template <>
struct EnumTexts<MemoryLifecycleState> {
  static constexpr std::array<std::string_view, 4> texts{"candidate", "active", "superseded", "archived"};
};

// Both members are left out when absent.
struct MemoryProvenance {
  std::optional<std::string> authenticated_account;
  std::optional<std::string> client_label;
  bool operator==(const MemoryProvenance&) const = default;
};

struct MemoryRecord {
  std::int64_t memory_seq = 0;
  std::string memory_id;
  std::string workspace_id;
  std::optional<std::string> task_id;
  std::optional<std::string> checkpoint_id;
  MemoryCategory category = MemoryCategory::general;
  std::string key;
  std::string content;
  std::vector<std::string> tags;
  std::optional<std::int64_t> source_event_seq;
  double confidence = 1.0;  // written as null when not finite
  MemoryProvenance provenance;
  MemoryLifecycleState lifecycle_state = MemoryLifecycleState::active;
  std::optional<std::string> supersedes_memory_id;
  bool is_active = false;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> archived_at;
  std::optional<std::string> archive_reason;
};

struct MemoryPage {
  std::vector<MemoryRecord> memories;
  std::uint64_t total_count = 0;
  bool has_more = false;
  std::optional<std::int64_t> next_before_seq;
  std::optional<std::int64_t> next_after_seq;
};

inline JsonValue format_memory_category(MemoryCategory category) { return enum_json_value(category); }
inline JsonValue format_memory_lifecycle_state(MemoryLifecycleState state) { return enum_json_value(state); }
inline std::optional<MemoryCategory> parse_memory_category(std::string_view text) {
  return parse_enum_text<MemoryCategory>(text);
}
inline std::optional<MemoryLifecycleState> parse_memory_lifecycle_state(std::string_view text) {
  return parse_enum_text<MemoryLifecycleState>(text);
}

void write_json_fields(const MemoryProvenance& provenance, JsonFieldSink& sink);
void write_json_fields(const MemoryRecord& memory, JsonFieldSink& sink);
void write_json_fields(const MemoryPage& page, JsonFieldSink& sink);

JsonValue serialize_memory_provenance(const MemoryProvenance& provenance);
// The compact text kept in a memory row's `provenance_json` ("{}" when both are absent).
std::string serialize_memory_provenance_text(const MemoryProvenance& provenance);
JsonValue serialize_memory_record(const MemoryRecord& memory);
JsonValue serialize_memory_page(const MemoryPage& page);
JsonValue convert_memory_records_to_json_array(const std::vector<MemoryRecord>& memories);

// A category named by a JSON string value; any other text fails with the unknown-variant error.
Result<MemoryCategory> deserialize_memory_category(const JsonValue& value);
Result<void> read_json_field(JsonReader& r, MemoryProvenance& out);
Result<MemoryProvenance> deserialize_memory_provenance(std::string_view text);

}  // namespace tessarune
