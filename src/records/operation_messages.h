#pragma once
// The three messages about durable operations that the device sends to the Worker,
// each as one compact JSON text with its keys in declared order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/json/text_writer.h"
#include "records/json/value.h"
#include "records/operation_enums.h"
#include "records/operation_error.h"

namespace tessarune {

struct OperationAcceptedMessage {
  std::string type = "operation_accepted";
  std::uint32_t protocol_version = 1;
  std::string operation_id;
  std::string request_id;
  OperationState state = OperationState::created;
  std::int64_t accepted_at = 0;  // the operation's creation time, Unix milliseconds
};

struct OperationStateMessage {
  std::string type = "operation_state";
  std::uint32_t protocol_version = 1;
  std::string operation_id;
  OperationState state = OperationState::created;
  std::int64_t updated_at = 0;
  // The optional keys are left out when absent.
  std::optional<SideEffectState> side_effect_state;
  std::optional<std::string> queue_reason;  // "resource_locked" or "device_concurrency_limit"
  std::optional<std::string> blocked_by_operation_id;
  std::optional<std::string> resource_key;
};

struct OperationTerminalMessage {
  std::string type = "operation_terminal";
  std::uint32_t protocol_version = 1;
  std::string operation_id;
  OperationState state = OperationState::completed;
  SideEffectState side_effect_state = SideEffectState::none;
  std::int64_t completed_at = 0;
  std::optional<JsonValue> result_snapshot;  // left out when absent
  std::optional<JsonValue> result;           // left out when absent
  std::optional<OperationError> error;       // null when absent
};

void write_operation_accepted_message(JsonTextWriter& w, const OperationAcceptedMessage& message);
void write_operation_state_message(JsonTextWriter& w, const OperationStateMessage& message);
void write_operation_terminal_message(JsonTextWriter& w, const OperationTerminalMessage& message);

std::string serialize_operation_accepted_message(const OperationAcceptedMessage& message);
std::string serialize_operation_state_message(const OperationStateMessage& message);
std::string serialize_operation_terminal_message(const OperationTerminalMessage& message);
// The same text with "result_snapshot" and "result" both written as `result_text`, a
// value already written as compact JSON text, put in as it is (the message's own
// result_snapshot and result are not written).
std::string serialize_operation_terminal_message(const OperationTerminalMessage& message,
                                                 std::string_view result_text);

}  // namespace tessarune
