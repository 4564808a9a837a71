#pragma once
// The page commands' results in the form the page receives: each record's own
// written JSON text, its keys in the record's declared order (the same text as the
// matching event payload), never parsed and written again.

#include <vector>

#include "records/change_record.h"
#include "records/json/json_text.h"
#include "records/page_state.h"
#include "records/result.h"
#include "records/sign_in_records.h"
#include "records/trust_records.h"

namespace tessarune {

Result<JsonText> bridge_state_text(const BridgeState& state);
JsonText device_flow_text(const DeviceFlow& flow);
// Without the bridge token, whatever the result holds: it never reaches the page.
JsonText poll_result_text(PollResult poll);
JsonText trust_policy_entry_text(const WorkspaceTrustPolicyEntry& entry);
Result<JsonText> trust_policy_entries_text(const std::vector<WorkspaceTrustPolicyEntry>& entries);
Result<JsonText> change_records_text(const std::vector<ChangeRecord>& records);

}  // namespace tessarune
