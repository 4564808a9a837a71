#pragma once
// The page commands' results as the JSON values the page receives: each record's
// own written form, parsed.

#include <vector>

#include "records/change_record.h"
#include "records/json/value.h"
#include "records/page_state.h"
#include "records/result.h"
#include "records/sign_in_records.h"
#include "records/trust_records.h"

namespace tessarune {

Result<JsonValue> bridge_state_value(const BridgeState& state);
Result<JsonValue> device_flow_value(const DeviceFlow& flow);
// Without the bridge token, whatever the result holds: it never reaches the page.
Result<JsonValue> poll_result_value(PollResult poll);
Result<JsonValue> trust_policy_entry_value(const WorkspaceTrustPolicyEntry& entry);
Result<JsonValue> trust_policy_entries_value(const std::vector<WorkspaceTrustPolicyEntry>& entries);
Result<JsonValue> change_records_value(const std::vector<ChangeRecord>& records);

}  // namespace tessarune
