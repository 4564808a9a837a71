/*
 * Converts trust settings between enums and their texts, and writes the records that carry them.
 * Each enum has one table of texts, and the modes and scopes are read with the table that also
 * writes them, so a written text reads back as the same enumerator. A decision becomes a JSON
 * value, while a policy entry is written straight to text.
 */
#include "records/trust_records.h"

#include "records/enum_text.h"
#include "records/json/field_writers.h"
#include "records/record_text.h"

namespace tessarune {

std::string_view trust_mode_text(TrustMode mode) { return enum_text(kTrustModeTexts, mode); }
std::string_view sandbox_scope_text(SandboxScope scope) { return enum_text(kSandboxScopeTexts, scope); }
std::string_view credential_policy_text(CredentialPolicy policy) { return enum_text(kCredentialPolicyTexts, policy); }

Result<void> read_json_field(JsonReader& r, TrustMode& out) { return read_enum_field(r, out, kTrustModeTexts); }
Result<void> read_json_field(JsonReader& r, SandboxScope& out) { return read_enum_field(r, out, kSandboxScopeTexts); }

JsonValue serialize_trust_decision(const TrustDecision& decision) {
  JsonValue value = empty_json_object();
  // The first three members are enums and go through their text functions; the decision and its
  // source are already texts and are passed on as they stand.
  insert_str_value_field(value, "base_policy", permission_policy_text(decision.base_policy));
  insert_str_value_field(value, "trust_mode", trust_mode_text(decision.trust_mode));
  insert_str_value_field(value, "risk", risk_class_text(decision.risk));
  insert_string_value_field(value, "decision", decision.decision);
  insert_string_value_field(value, "source", decision.source);
  return value;
}

void write_workspace_trust_policy_entry(JsonTextWriter& w, const WorkspaceTrustPolicyEntry& entry) {
  w.begin_object();
  write_string_json_field(w, "workspace_id", entry.workspace_id);
  write_string_json_field(w, "workspace_name", entry.workspace_name);
  write_string_json_field(w, "canonical_root", entry.canonical_root);
  // The trust mode has the key "mode" here but "trust_mode" in a decision, so the two objects
  // can't share a field list.
  write_str_json_field(w, "mode", trust_mode_text(entry.mode));
  write_str_json_field(w, "sandbox_scope", sandbox_scope_text(entry.sandbox_scope));
  write_str_json_field(w, "credential_policy", credential_policy_text(entry.credential_policy));
  w.end_object();
}

std::string serialize_workspace_trust_policy_entry(const WorkspaceTrustPolicyEntry& entry) {
  return write_record_text(JsonLayout::compact, entry, write_workspace_trust_policy_entry);
}

}  // namespace tessarune
