#pragma once
// A task of a workspace (TaskRecord, TaskStatus), who started it (TaskProvenance)
// and the answer about its state (TaskStateSummary). Every member is always
// written; absent values are null. A task row keeps its provenance as compact
// text, read back with deserialize_task_provenance.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/enum_texts.h"
#include "records/journal_records.h"
#include "records/json/record_reader.h"
#include "records/json/value.h"
#include "records/record_fields.h"
#include "records/repository_state.h"

namespace tessarune {

enum class TaskStatus : std::uint8_t { in_progress, paused, completed, abandoned };

template <>
struct EnumTexts<TaskStatus> {
  static constexpr std::array<std::string_view, 4> texts{"in_progress", "paused", "completed", "abandoned"};
};

struct TaskProvenance {
  std::optional<std::string> authenticated_account;
  std::optional<std::string> client_label;
  bool operator==(const TaskProvenance&) const = default;
};

struct TaskRecord {
  std::string task_id;
  std::string workspace_id;
  std::string title;
  std::string objective;
  TaskStatus status = TaskStatus::in_progress;
  BaselineGitState baseline_git_state;
  TaskProvenance started_by;
  std::optional<std::string> latest_checkpoint_id;
  std::optional<std::string> client_outcome;
  std::optional<std::string> client_summary;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> finished_at;
  bool operator==(const TaskRecord&) const = default;
};

struct TaskStateSummary {
  TaskRecord task;
  std::uint64_t active_duration_secs = 0;
  std::uint64_t event_count = 0;
  std::optional<JournalEvent> last_event;  // null when the task has no event
  std::string journal_health;
  std::vector<std::string> warnings;
};

inline JsonValue format_task_status(TaskStatus status) { return enum_json_value(status); }
inline std::optional<TaskStatus> parse_task_status(std::string_view text) { return parse_enum_text<TaskStatus>(text); }

void write_json_fields(const TaskProvenance& provenance, JsonFieldSink& sink);
void write_json_fields(const TaskRecord& task, JsonFieldSink& sink);
void write_json_fields(const TaskStateSummary& summary, JsonFieldSink& sink);

JsonValue serialize_task_provenance(const TaskProvenance& provenance);
// The compact text kept in a task row's `started_by_json`.
std::string serialize_task_provenance_text(const TaskProvenance& provenance);
JsonValue serialize_task_record(const TaskRecord& task);
JsonValue serialize_task_state_summary(const TaskStateSummary& summary);
JsonValue convert_task_records_to_json_array(const std::vector<TaskRecord>& tasks);
inline void insert_task_record_value_field(JsonValue& object, std::string_view key, const TaskRecord& task) {
  insert_record_value_field(object, key, task);
}

Result<void> read_json_field(JsonReader& r, TaskProvenance& out);
Result<TaskProvenance> deserialize_task_provenance(std::string_view text);

}  // namespace tessarune
