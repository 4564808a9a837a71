/*
 * Writes the accepted, state and terminal messages of an operation as JSON objects. Each writer
 * opens its object through a shared helper, adds its own members in a fixed order and closes the
 * object itself. The serialize functions run these writers on a compact text writer and return the
 * finished text.
 */
#include "records/operation_messages.h"

#include "records/json/field_writers.h"
#include "records/record_text.h"

namespace tessarune {
namespace {

// Every operation message opens with its type, protocol version and operation.
void begin_operation_message(JsonTextWriter& w, std::string_view type, std::uint32_t protocol_version,
                             std::string_view operation_id) {
  // The object is left open on return, so each caller must add its members and then call
  // end_object.
  w.begin_object();
  write_string_json_field(w, "type", type);
  write_u32_json_field(w, "protocol_version", protocol_version);
  write_string_json_field(w, "operation_id", operation_id);
}

}  // namespace

void write_operation_accepted_message(JsonTextWriter& w, const OperationAcceptedMessage& message) {
  begin_operation_message(w, message.type, message.protocol_version, message.operation_id);
  write_string_json_field(w, "request_id", message.request_id);
  write_str_json_field(w, "state", operation_state_text(message.state));
  write_i64_json_field(w, "accepted_at", message.accepted_at);
  w.end_object();
}

void write_operation_state_message(JsonTextWriter& w, const OperationStateMessage& message) {
  begin_operation_message(w, message.type, message.protocol_version, message.operation_id);
  write_str_json_field(w, "state", operation_state_text(message.state));
  write_i64_json_field(w, "updated_at", message.updated_at);
  // This state is optional here, and its key is missing when unset; the terminal message has it
  // every time.
  if (message.side_effect_state)
    write_str_json_field(w, "side_effect_state", side_effect_state_text(*message.side_effect_state));
  if (message.queue_reason) write_string_json_field(w, "queue_reason", *message.queue_reason);
  if (message.blocked_by_operation_id)
    write_string_json_field(w, "blocked_by_operation_id", *message.blocked_by_operation_id);
  if (message.resource_key) write_string_json_field(w, "resource_key", *message.resource_key);
  w.end_object();
}

namespace {

// The terminal message, its result members written by `write_results`.
template <class WriteResults>
void write_terminal_message(JsonTextWriter& w, const OperationTerminalMessage& message, WriteResults&& write_results) {
  // Both forms of the terminal message share this frame, so they differ only in the members that
  // write_results puts between "completed_at" and "error". The callback runs inside the open
  // object and must leave it open.
  begin_operation_message(w, message.type, message.protocol_version, message.operation_id);
  write_str_json_field(w, "state", operation_state_text(message.state));
  write_str_json_field(w, "side_effect_state", side_effect_state_text(message.side_effect_state));
  write_i64_json_field(w, "completed_at", message.completed_at);
  write_results();
  // Unlike the results, a missing error keeps its key, so a successful operation ends with
  // "error":null.
  write_optional_operation_error_json_field(w, "error", message.error);
  w.end_object();
}

}  // namespace

void write_operation_terminal_message(JsonTextWriter& w, const OperationTerminalMessage& message) {
  write_terminal_message(w, message, [&] {
    // The two results are tested separately, so either can appear without the other.
    if (message.result_snapshot) write_json_value_json_field(w, "result_snapshot", *message.result_snapshot);
    if (message.result) write_json_value_json_field(w, "result", *message.result);
  });
}

std::string serialize_operation_accepted_message(const OperationAcceptedMessage& message) {
  return write_record_text(JsonLayout::compact, message, write_operation_accepted_message);
}

std::string serialize_operation_state_message(const OperationStateMessage& message) {
  return write_record_text(JsonLayout::compact, message, write_operation_state_message);
}

std::string serialize_operation_terminal_message(const OperationTerminalMessage& message) {
  return write_record_text(JsonLayout::compact, message, write_operation_terminal_message);
}

std::string serialize_operation_terminal_message(const OperationTerminalMessage& message,
                                                 std::string_view result_text) {
  JsonTextWriter w(JsonLayout::compact);
  // Both keys are written even when the message's own results are absent. With result_text {"n":1}
  // the text holds "result_snapshot":{"n":1},"result":{"n":1}. As it goes in unchanged, it must be
  // one complete JSON value, or the whole message is malformed.
  write_terminal_message(w, message, [&] {
    w.key("result_snapshot");
    w.json_text(result_text);
    w.key("result");
    w.json_text(result_text);
  });
  // The text is taken only after write_terminal_message has closed the object.
  return w.take();
}

}  // namespace tessarune
