/*
 * Answers one control message with one reply text and leaves sending it to the caller. The checks
 * run in a fixed order: protocol version, identifiers, storage, then the control itself, so the
 * host's operations are touched only once the first three pass. A failure found here or reported
 * by the host becomes a reply with a code and a message.
 */
#include "bridge/operation_control.h"

#include "bridge/bridge_messages.h"
#include "records/operation_record_view.h"

namespace tessarune {
namespace {

// Leaves `operation` unset; the request id is echoed even when it is the invalid part.
std::string failure_reply(std::string control_request_id, std::string code, std::string message) {
  OperationControlReply reply;
  reply.control_request_id = std::move(control_request_id);
  reply.error_code = std::move(code);
  reply.error_message = std::move(message);
  return operation_control_result_text(reply);
}

std::string record_reply(std::string control_request_id, const OperationRecord& record) {
  OperationControlReply reply;
  reply.control_request_id = std::move(control_request_id);
  reply.operation = serialize_operation_record(build_operation_record(record));
  return operation_control_result_text(reply);
}

}  // namespace

std::string answer_operation_control(const JsonValue& message, BridgeHost& host) {
  std::string control_request_id = json_member_text(message, "control_request_id");
  std::string control = json_member_text(message, "control");
  std::string operation_id = json_member_text(message, "operation_id");

  if (!has_protocol_version_one(message))
    return failure_reply(control_request_id, "INVALID_PROTOCOL_VERSION", "Unsupported protocol version; expected 1");
  if (!is_valid_operation_identifier(control_request_id) || !is_valid_operation_identifier(operation_id))
    return failure_reply(control_request_id, "INVALID_IDENTIFIER", "Invalid control_request_id or operation_id");
  // Tested before the control name, so an unknown control gets the storage error while storage is
  // down.
  if (Result<void> status = host.coordinator_status(); !status)
    return failure_reply(control_request_id, "OPERATION_STORAGE_UNAVAILABLE", "Storage unavailable: " + status.error());

  if (control == "get") {
    Result<std::optional<OperationRecord>> found = host.get_operation(operation_id);
    // Two layers: a failed `Result` is a storage error, an empty optional inside a good one means
    // no such operation.
    if (!found) return failure_reply(control_request_id, "OPERATION_STORAGE_ERROR", found.error());
    if (!*found)
      return failure_reply(control_request_id, "OPERATION_NOT_FOUND", "Operation '" + operation_id + "' not found");
    return record_reply(control_request_id, **found);
  }
  if (control == "cancel") {
    Result<OperationRecord> cancelled = host.cancel_operation(operation_id);
    if (!cancelled) return failure_reply(control_request_id, "CANCEL_FAILED", cancelled.error());
    return record_reply(control_request_id, *cancelled);
  }
  return failure_reply(control_request_id, "INVALID_CONTROL", "Unknown control action '" + control + "'");
}

}  // namespace tessarune
