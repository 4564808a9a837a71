#pragma once
// The checks and answers of "operation_control", and the inbound reading rules that
// they share with the other Worker messages.

#include <string>
#include <string_view>

#include "bridge/bridge_host.h"
#include "records/json/value.h"

namespace tessarune {

// 1 to 128 bytes, each an ASCII letter or digit, ".", "_", ":" or "-".
bool is_valid_operation_identifier(std::string_view text);

// The member's text; "" when the value is no object, the key is missing or holds
// another JSON type.
std::string json_member_text(const JsonValue& message, std::string_view key);

// Whether "protocol_version" is the JSON integer 1 (not 1.0, not "1").
bool has_protocol_version_one(const JsonValue& message);

// The "operation_control_result" text for one "operation_control" message: the first
// failed check decides the error; "get" and "cancel" reach the host's operations.
std::string answer_operation_control(const JsonValue& message, BridgeHost& host);

}  // namespace tessarune
