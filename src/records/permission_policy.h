#pragma once
// The policy of one agent action: allow, ask or deny.

#include <array>
#include <cstdint>
#include <string_view>

#include "records/json/record_reader.h"
#include "records/json/text_writer.h"

namespace tessarune {

enum class PermissionPolicy : std::uint8_t { allow, ask, deny };

inline constexpr std::array<std::string_view, 3> kPermissionPolicyTexts = {"allow", "ask", "deny"};

std::string_view permission_policy_text(PermissionPolicy policy);

// The JSON string "allow", "ask" or "deny" (compared exactly), or a one-member
// object whose key is one of them and whose value is null.
Result<void> read_json_field(JsonReader& r, PermissionPolicy& out);
// Reads one policy from a whole JSON text.
Result<PermissionPolicy> deserialize_permission_policy(std::string_view text);

void write_permission_policy_json_field(JsonTextWriter& w, std::string_view key, PermissionPolicy policy);
// One entry of the indented policy map: the same member in the indented layout.
inline void write_permission_policy_entry_pretty(JsonTextWriter& w, std::string_view key, PermissionPolicy policy) {
  write_permission_policy_json_field(w, key, policy);
}

}  // namespace tessarune
