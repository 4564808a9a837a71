#pragma once
// The event journal's entry (JournalEvent) with its enums EventKind and EventStatus
// and the RedactionMetadata that tells whether secrets were replaced before storing.
// The event is built as a JSON value; the redaction metadata also has the compact
// text kept in the events table and a reader for it.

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

enum class EventKind : std::uint8_t { task_lifecycle, mutation, execution, verification, read, discovery };
enum class EventStatus : std::uint8_t { succeeded, failed, denied, cancelled, timed_out };

template <>
struct EnumTexts<EventKind> {
  static constexpr std::array<std::string_view, 6> texts{"task_lifecycle", "mutation", "execution",
                                                         "verification",   "read",     "discovery"};
};
template <>
struct EnumTexts<EventStatus> {
  static constexpr std::array<std::string_view, 5> texts{"succeeded", "failed", "denied", "cancelled", "timed_out"};
};

struct RedactionMetadata {
  bool applied = false;
  std::optional<std::string> reason;  // left out when absent
  bool operator==(const RedactionMetadata&) const = default;
};

struct JournalEvent {
  std::int64_t event_seq = 0;
  std::string event_id;
  std::string workspace_id;
  std::optional<std::string> task_id;  // null when absent
  std::string timestamp;
  EventKind kind = EventKind::task_lifecycle;
  std::string tool_name;
  std::optional<std::string> request_id;    // null when absent
  std::optional<std::string> operation_id;  // left out when absent
  EventStatus status = EventStatus::succeeded;
  std::vector<std::string> target_refs;
  std::optional<std::string> change_id;      // null when absent
  std::optional<std::string> checkpoint_id;  // left out when absent
  std::optional<std::string> before_sha256;  // null when absent
  std::optional<std::string> after_sha256;   // null when absent
  std::optional<std::int32_t> exit_code;     // null when absent
  std::uint64_t duration_ms = 0;
  std::string summary;
  std::string observed_summary;
  std::optional<std::string> client_note;  // left out when absent
  RedactionMetadata redaction;
  bool operator==(const JournalEvent&) const = default;
};

inline JsonValue format_event_kind(EventKind kind) { return enum_json_value(kind); }
inline JsonValue format_event_status(EventStatus status) { return enum_json_value(status); }
inline std::optional<EventKind> parse_event_kind(std::string_view text) { return parse_enum_text<EventKind>(text); }
inline std::optional<EventStatus> parse_event_status(std::string_view text) {
  return parse_enum_text<EventStatus>(text);
}

void write_json_fields(const RedactionMetadata& redaction, JsonFieldSink& sink);
void write_json_fields(const JournalEvent& event, JsonFieldSink& sink);

JsonValue serialize_journal_event(const JournalEvent& event);
JsonValue serialize_redaction_metadata(const RedactionMetadata& redaction);
// The compact text kept in the events table: {"applied":false}, or applied true and the reason.
std::string serialize_redaction_metadata_text(const RedactionMetadata& redaction);
JsonValue convert_journal_events_to_json_array(const std::vector<JournalEvent>& events);
// The event's object, or null when there is none.
void insert_optional_journal_event_value_field(JsonValue& object, std::string_view key,
                                               const std::optional<JournalEvent>& event);

Result<void> read_json_field(JsonReader& r, RedactionMetadata& out);
Result<RedactionMetadata> deserialize_redaction_metadata(std::string_view text);

}  // namespace tessarune
