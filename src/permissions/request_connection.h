#pragma once
// The connection a request task serves, by its generation (every `connect` makes a
// new one). Approvals and session grants of the request are tied to it: once that
// connection has ended, its requests can no longer ask the user or leave grants
// behind for a later connection. A call outside a request task has none.

#include <cstdint>
#include <optional>

#include "platform/runtime/task_local.h"

namespace tessarune {

using ConnectionGeneration = std::uint64_t;

struct RequestConnection {
  ConnectionGeneration generation = 0;
};

using RequestConnectionSlot = TaskLocal<RequestConnection>;

inline std::optional<ConnectionGeneration> current_request_generation() {
  if (const RequestConnection* connection = RequestConnectionSlot::current()) return connection->generation;
  return std::nullopt;
}

}  // namespace tessarune
