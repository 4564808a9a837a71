#pragma once
// A "command" from the Worker: the short road, answered with one "result" message.

#include <optional>
#include <string>

#include "records/json/value.h"

namespace tessarune {

// A "command" as the session reads it: missing or non-text fields read as "".
struct CommandRequest {
  std::string request_id;
  std::string action;
  std::optional<JsonValue> params;  // none when the key is missing
};

}  // namespace tessarune
