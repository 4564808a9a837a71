#pragma once
// Redaction of result snapshots by member name: the value of every member whose
// lower-cased key is a secret-looking name becomes "[REDACTED]", at any depth.
// String contents are not scanned.

#include <string_view>

#include "records/json/value.h"

namespace tessarune {

inline constexpr std::string_view kRedactedValue = "[REDACTED]";

// True when `key`, lower-cased (full Unicode lower-casing), is a sensitive name
// ("token", "password", "authorization", ...).
bool is_sensitive_member_name(std::string_view key);

// A copy of `value` with the value of every sensitive member replaced, whatever it
// was. Keys keep their case; arrays keep their order.
JsonValue redact_sensitive_fields(const JsonValue& value);

}  // namespace tessarune
