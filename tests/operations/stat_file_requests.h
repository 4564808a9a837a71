#pragma once
// The Worker's messages that ask the device for stat_file of a path, on either road.

#include <string>

#include "operations/request_fingerprint.h"
#include "records/json/value.h"

namespace tessarune::test {

enum class Road { command, durable };

// stat_file of `path` under request (and operation) id `id`: a command, or the
// dispatch of a durable operation.
inline JsonValue stat_file_request(Road road, const std::string& id, const std::string& path) {
  const JsonValue params = {{"path", path}};
  if (road == Road::command)
    return {{"type", "command"}, {"request_id", id}, {"action", "stat_file"}, {"params", params}};
  return {{"type", "operation_dispatch"},
          {"protocol_version", 1},
          {"operation_id", id},
          {"request_id", id},
          {"action", "stat_file"},
          {"params", params},
          {"created_at", 1000},
          {"request_fingerprint", compute_request_fingerprint(1, "stat_file", params)}};
}

}  // namespace tessarune::test
