/*
 * Writes a grant's scope as a tagged JSON object, alone as compact text or as a member of a larger
 * object.
 */
#include "records/grant_scope.h"

#include "records/enum_text.h"
#include "records/json/field_writers.h"
#include "records/record_text.h"

namespace tessarune {

std::string_view grant_scope_kind_text(GrantScopeKind kind) { return enum_text(kGrantScopeKindTexts, kind); }

Result<void> write_grant_scope(JsonTextWriter& w, const GrantScope& scope) {
  w.begin_object();
  write_type_tag_json_field(w, "type", grant_scope_kind_text(scope.kind));
  // A device scope has no path to write. An invalid path returns here with the object still open,
  // so the caller must drop the text written so far.
  if (scope.kind != GrantScopeKind::device) TRY_STATUS(write_path_json_field(w, "path", scope.path));
  w.end_object();
  return {};
}

Result<void> write_grant_scope_json_field(JsonTextWriter& w, std::string_view key, const GrantScope& scope) {
  w.key(key);
  return write_grant_scope(w, scope);
}

Result<std::string> serialize_grant_scope(const GrantScope& scope) {
  return write_record_text(JsonLayout::compact, scope, write_grant_scope);
}

}  // namespace tessarune
