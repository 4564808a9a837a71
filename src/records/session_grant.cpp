/*
 * Writes a SessionGrant as a JSON object, either into a caller's writer or as a compact text of
 * its own.
 */
#include "records/session_grant.h"

#include "records/json/field_writers.h"
#include "records/record_text.h"

namespace tessarune {

Result<void> write_session_grant(JsonTextWriter& w, const SessionGrant& grant) {
  w.begin_object();
  write_string_json_field(w, "id", grant.id);
  write_capability_json_field(w, "capability", grant.capability);
  // An error returns here with the object still open, so the writer's text is incomplete then.
  TRY_STATUS(write_grant_scope_json_field(w, "scope", grant.scope));
  write_i64_json_field(w, "created_at", grant.created_at);
  // Tests presence, not content: an empty list still passes.
  if (grant.approved_constituents)
    write_optional_capability_list_json_field(w, "approved_constituents", grant.approved_constituents);
  w.end_object();
  return {};
}

Result<std::string> serialize_session_grant(const SessionGrant& grant) {
  return write_record_text(JsonLayout::compact, grant, write_session_grant);
}

}  // namespace tessarune
