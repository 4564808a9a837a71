#pragma once
// One durable operation as the operations table stores it (one row, columns in
// this order).

#include <cstdint>
#include <optional>
#include <string>

#include "records/operation_enums.h"

namespace tessarune {

struct OperationRecord {
  std::string operation_id;  // chosen by the Worker
  std::string request_id;    // with device_id the idempotency key
  std::string device_id;
  std::string action;  // the action name as dispatched
  std::uint32_t protocol_version = 1;
  OperationAuthority authority = OperationAuthority::desktop;
  OperationState state = OperationState::created;
  SideEffectState side_effect_state = SideEffectState::none;
  std::int64_t created_at = 0;  // Unix milliseconds, like every time here
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> started_at;    // set on the first entry into running
  std::optional<std::int64_t> completed_at;  // set when terminal
  std::string request_fingerprint;           // lower-case hexadecimal SHA-256
  std::optional<std::string> result_snapshot_json;  // written only when terminal
  std::optional<std::string> error_json;            // an OperationError's compact text
  std::optional<std::string> workspace_id;
  std::optional<std::string> task_id;

  bool operator==(const OperationRecord&) const = default;
};

}  // namespace tessarune
