/*
 * Turns command results into finished JSON text through the record serializers. Single records go
 * straight to their serializer, while lists share one helper that takes the element writer as a
 * parameter. Functions that return a Result can pass on a failure to write; the others have none
 * to report.
 */
#include "commands/command_results.h"

#include "records/json/text_writer.h"
#include "records/record_text.h"

namespace tessarune {
namespace {

template <class T, class Write>
Result<JsonText> record_list_text(const std::vector<T>& records, Write&& write) {
  JsonTextWriter w;
  // A failure returns here, before the text is taken, so a half-written list is never answered.
  TRY_STATUS(write_record_list(w, records, write));
  return JsonText{w.take()};
}

}  // namespace

Result<JsonText> bridge_state_text(const BridgeState& state) { return JsonText{TRY(serialize_bridge_state(state))}; }

JsonText device_flow_text(const DeviceFlow& flow) { return JsonText{serialize_device_flow(flow)}; }

JsonText poll_result_text(PollResult poll) {
  // The parameter is a copy, so the caller's result keeps its token.
  poll.bridge_token.reset();
  return JsonText{serialize_poll_result(poll)};
}

JsonText trust_policy_entry_text(const WorkspaceTrustPolicyEntry& entry) {
  return JsonText{serialize_workspace_trust_policy_entry(entry)};
}

Result<JsonText> trust_policy_entries_text(const std::vector<WorkspaceTrustPolicyEntry>& entries) {
  return record_list_text(entries, write_workspace_trust_policy_entry);
}

Result<JsonText> change_records_text(const std::vector<ChangeRecord>& records) {
  return record_list_text(records, write_change_record);
}

}  // namespace tessarune
