#pragma once
// How a stored operation is shown to the Worker (reconcile pages, control results).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/json/value.h"
#include "records/operation_enums.h"
#include "records/operation_error.h"
#include "records/operation_record.h"

namespace tessarune {

inline constexpr std::string_view kPersistedAuthoritative = "persisted_authoritative";

struct OperationRecordView {
  std::string operation_id;
  std::string request_id;
  OperationState state = OperationState::created;
  std::string action;
  OperationAuthority authority = OperationAuthority::desktop;
  SideEffectState side_effect_state = SideEffectState::none;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> completed_at;
  std::optional<JsonValue> result;  // the stored snapshot parsed; may hold null
  std::optional<OperationError> error;
  std::string durability{kPersistedAuthoritative};
};

// Never fails: a stored snapshot or error that does not parse is left out.
OperationRecordView build_operation_record(const OperationRecord& record);
// A JSON object value (keys come out sorted); absent optional keys are left out.
JsonValue serialize_operation_record(const OperationRecordView& view);

}  // namespace tessarune
