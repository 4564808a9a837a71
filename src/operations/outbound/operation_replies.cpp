/*
 * Builds the reply messages from stored records and writes the terminal and error ones as JSON
 * text. A terminal text either has its snapshot parsed and written again or, when that would
 * change nothing, receives the stored text directly.
 */
#include "operations/outbound/operation_replies.h"

#include <utility>

#include "records/json/text_writer.h"
#include "records/operation_record_view.h"

namespace tessarune {

OperationAcceptedMessage build_operation_accepted(const OperationRecord& record) {
  OperationAcceptedMessage message;
  message.protocol_version = record.protocol_version;
  message.operation_id = record.operation_id;
  message.request_id = record.request_id;
  message.state = record.state;
  message.accepted_at = record.created_at;
  return message;
}

OperationTerminalMessage build_operation_terminal(const OperationRecord& record) {
  // The record's wire form parses the stored snapshot and error the same way.
  OperationRecordView view = build_operation_record(record);
  OperationTerminalMessage message;
  message.protocol_version = record.protocol_version;
  message.operation_id = std::move(view.operation_id);
  message.state = view.state;
  message.side_effect_state = view.side_effect_state;
  message.completed_at = view.completed_at.value_or(view.updated_at);
  // This copy must come before the next line, which moves the same value away.
  message.result_snapshot = view.result;
  message.result = std::move(view.result);
  message.error = std::move(view.error);
  return message;
}

std::string operation_terminal_text(OperationRecord record, bool snapshot_reads_back) {
  // A record with no snapshot takes this path whatever the flag says.
  if (!snapshot_reads_back || !record.result_snapshot_json)
    return serialize_operation_terminal_message(build_operation_terminal(record));
  const std::string snapshot = std::move(*record.result_snapshot_json);
  // Moving the string out leaves the optional engaged, so without this reset the view would still
  // try to parse what remains. The record is this function's own copy, so the caller's is
  // untouched.
  record.result_snapshot_json.reset();
  return serialize_operation_terminal_message(build_operation_terminal(record), snapshot);
}

std::string operation_error_frame_text(std::string_view code, std::string_view message) {
  JsonValue frame = empty_json_object();
  frame["type"] = "error";
  frame["error"] = JsonValue{{"code", std::string(code)}, {"message", std::string(message)}};
  return to_json_text(frame);
}

}  // namespace tessarune
