#pragma once
// The reading rules that every message from the Worker shares: its identifiers, its
// text fields and its protocol version.

#include <string>
#include <string_view>

#include "records/json/value.h"

namespace tessarune {

// 1 to 128 bytes, each an ASCII letter or digit, ".", "_", ":" or "-".
bool is_valid_operation_identifier(std::string_view text);

// The member's text; "" when the value is no object, the key is missing or holds
// another JSON type.
std::string json_member_text(const JsonValue& message, std::string_view key);

// Whether "protocol_version" is the JSON integer 1 (not 1.0, not "1").
bool has_protocol_version_one(const JsonValue& message);

}  // namespace tessarune
