#pragma once
// A permission the user granted for the rest of the connection.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/capability.h"
#include "records/grant_scope.h"

namespace tessarune {

struct SessionGrant {
  std::string id;  // a random UUID text
  Capability capability = Capability::get_device_info;
  GrantScope scope;
  std::int64_t created_at = 0;  // Unix milliseconds
  // The constituent actions approved with a composite action; none for the others.
  std::optional<std::vector<Capability>> approved_constituents;
};

// Keys "id", "capability", "scope", "created_at", then "approved_constituents" only
// when present. Fails only on a scope path that is no valid UTF-8.
Result<void> write_session_grant(JsonTextWriter& w, const SessionGrant& grant);
Result<std::string> serialize_session_grant(const SessionGrant& grant);

}  // namespace tessarune
