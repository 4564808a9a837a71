#pragma once
// The messages that the session itself writes to the Worker: "hello", "heartbeat",
// "operation_reconcile" and "operation_control_result". Each is a generic JSON object,
// so its keys reach the wire in ascending byte order.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/device_platform.h"
#include "records/app_config.h"
#include "records/app_version.h"
#include "records/json/value.h"
#include "records/operation_record.h"

namespace tessarune {

inline constexpr std::uint64_t kBridgeProtocolVersion = 1;

// The name that "hello" gives an Allowed Root: its last path component, or the
// whole root text when the path ends in no name ("/", "..", a parent-folder step).
std::string allowed_root_name(std::string_view root);

std::string hello_message_text(const AppConfig& config, const DevicePlatform& platform);
std::string heartbeat_message_text();
// One page of reconcile records; a record's place holds null when it cannot be shown.
std::string operation_reconcile_message_text(std::span<const OperationRecord> page, bool has_more);

// The reply to one "operation_control": the record's wire form on success, or an
// error object with a code and a message.
struct OperationControlReply {
  std::string control_request_id;
  std::optional<JsonValue> operation;  // set when ok
  std::string error_code;              // set when not ok
  std::string error_message;
};
std::string operation_control_result_text(const OperationControlReply& reply);

}  // namespace tessarune
