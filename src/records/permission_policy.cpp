/*
 * Converts a PermissionPolicy to and from its JSON string, with kPermissionPolicyTexts as the one
 * table for both directions, so its entries must keep the order of the enumerators: allow 0, ask
 * 1, deny 2.
 */
#include "records/permission_policy.h"

#include "records/enum_text.h"
#include "records/json/field_writers.h"

namespace tessarune {

std::string_view permission_policy_text(PermissionPolicy policy) {
  return enum_text(kPermissionPolicyTexts, policy);
}

Result<void> read_json_field(JsonReader& r, PermissionPolicy& out) {
  return read_enum_field(r, out, kPermissionPolicyTexts);
}

Result<PermissionPolicy> deserialize_permission_policy(std::string_view text) {
  return read_json_text<PermissionPolicy>(text);
}

void write_permission_policy_json_field(JsonTextWriter& w, std::string_view key, PermissionPolicy policy) {
  write_str_json_field(w, key, permission_policy_text(policy));
}

}  // namespace tessarune
