#include "commands/command_results.h"

#include "records/json/record_reader.h"
#include "records/json/text_writer.h"
#include "records/record_text.h"

namespace tessarune {
namespace {

template <class T, class Write>
Result<JsonValue> record_list_value(const std::vector<T>& records, Write&& write) {
  JsonTextWriter w;
  TRY_STATUS(write_record_list(w, records, write));
  return parse_json_text(w.text());
}

}  // namespace

Result<JsonValue> bridge_state_value(const BridgeState& state) {
  std::string text = TRY(serialize_bridge_state(state));
  return parse_json_text(text);
}

Result<JsonValue> device_flow_value(const DeviceFlow& flow) { return parse_json_text(serialize_device_flow(flow)); }

Result<JsonValue> poll_result_value(PollResult poll) {
  poll.bridge_token.reset();
  return parse_json_text(serialize_poll_result(poll));
}

Result<JsonValue> trust_policy_entry_value(const WorkspaceTrustPolicyEntry& entry) {
  return parse_json_text(serialize_workspace_trust_policy_entry(entry));
}

Result<JsonValue> trust_policy_entries_value(const std::vector<WorkspaceTrustPolicyEntry>& entries) {
  return record_list_value(entries, write_workspace_trust_policy_entry);
}

Result<JsonValue> change_records_value(const std::vector<ChangeRecord>& records) {
  return record_list_value(records, write_change_record);
}

}  // namespace tessarune
