#pragma once
// A checkpoint of a task (CheckpointRecord, with why it was taken: TriggerKind)
// and one page of a task's checkpoints (CheckpointPage), built as JSON values.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/enum_texts.h"
#include "records/json/value.h"
#include "records/record_fields.h"
#include "records/repository_state.h"

namespace tessarune {

enum class TriggerKind : std::uint8_t { task_start, manual, task_finish, task_abandon };

template <>
struct EnumTexts<TriggerKind> {
  static constexpr std::array<std::string_view, 4> texts{"task_start", "manual", "task_finish", "task_abandon"};
};

struct CheckpointRecord {
  std::string checkpoint_id;
  std::string workspace_id;
  std::string task_id;
  std::int64_t checkpoint_seq = 0;
  TriggerKind trigger_kind = TriggerKind::task_start;
  std::int64_t snapshot_schema_version = 0;
  DevState dev_state;
  std::int64_t journal_event_seq = 0;
  std::string journal_health;  // "healthy" or "degraded"
  std::string observed_summary;
  std::optional<std::string> client_note;  // left out when absent
  std::string created_at;
  bool operator==(const CheckpointRecord&) const = default;
};

struct CheckpointPage {
  std::vector<CheckpointRecord> checkpoints;
  std::uint64_t total_count = 0;
  bool has_more = false;
  std::optional<std::int64_t> next_cursor;  // left out when absent
};

inline JsonValue format_trigger_kind(TriggerKind kind) { return enum_json_value(kind); }
inline std::optional<TriggerKind> parse_trigger_kind(std::string_view text) {
  return parse_enum_text<TriggerKind>(text);
}

void write_json_fields(const CheckpointRecord& checkpoint, JsonFieldSink& sink);
void write_json_fields(const CheckpointPage& page, JsonFieldSink& sink);

JsonValue serialize_checkpoint_record(const CheckpointRecord& checkpoint);
JsonValue serialize_checkpoint_page(const CheckpointPage& page);
JsonValue convert_checkpoint_records_to_json_array(const std::vector<CheckpointRecord>& checkpoints);

}  // namespace tessarune
