/*
 * Writes the bridge state snapshot and single activity entries as compact JSON text. Each record
 * has a writer that works on an open JsonTextWriter and a serialize function that passes this
 * writer to write_record_text. The return type of the writer decides what comes back: a plain
 * string for an activity entry, a Result for the bridge state.
 */
#include "records/page_state.h"

#include "records/enum_text.h"
#include "records/json/field_writers.h"
#include "records/record_text.h"

namespace tessarune {

// The table holds only texts, so its entries must stay in the order of the enumerators.
std::string_view connection_state_text(ConnectionState state) { return enum_text(kConnectionStateTexts, state); }

void write_activity_entry(JsonTextWriter& w, const ActivityEntry& entry) {
  w.begin_object();
  write_string_json_field(w, "id", entry.id);
  write_u64_json_field(w, "at", entry.at);
  write_string_json_field(w, "kind", entry.kind);
  write_string_json_field(w, "message", entry.message);
  if (entry.capability) write_string_json_field(w, "capability", *entry.capability);
  if (entry.target) write_string_json_field(w, "target", *entry.target);
  if (entry.auth_source) write_string_json_field(w, "auth_source", *entry.auth_source);
  if (entry.change_id) write_string_json_field(w, "change_id", *entry.change_id);
  w.end_object();
}

std::string serialize_activity_entry(const ActivityEntry& entry) {
  return write_record_text(JsonLayout::compact, entry, write_activity_entry);
}

Result<void> write_bridge_state(JsonTextWriter& w, const BridgeState& state) {
  w.begin_object();
  write_app_config_json_field(w, "config", state.config);
  write_bool_json_field(w, "authenticated", state.authenticated);
  write_str_json_field(w, "connection_state", connection_state_text(state.connection_state));
  write_optional_string_json_field(w, "last_error", state.last_error);
  // The list helper returns a Result whatever its element writer returns, so each list is checked.
  // A failure leaves before end_object, and the writer then holds an unfinished object whose text
  // must not be used.
  TRY_STATUS(write_record_list_json_field(w, "session_grants", state.session_grants, write_session_grant));
  TRY_STATUS(write_record_list_json_field(w, "pending_approvals", state.pending_approvals, write_approval_request));
  TRY_STATUS(write_record_list_json_field(w, "change_history", state.change_history, write_change_record));
  write_u64_json_field(w, "sequence", state.sequence);
  w.end_object();
  return {};
}

Result<std::string> serialize_bridge_state(const BridgeState& state) {
  return write_record_text(JsonLayout::compact, state, write_bridge_state);
}

}  // namespace tessarune
