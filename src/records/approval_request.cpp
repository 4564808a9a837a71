/*
 * Writes an approval request as one JSON object, either into a writer that is already in use or as
 * a compact text of its own. The fields go out in a fixed order, with the details inherited from
 * ApprovalDetails between the requester and the mutation flag. Both functions return a Result
 * because the scope's writer can fail.
 */
#include "records/approval_request.h"

#include "records/json/field_writers.h"
#include "records/record_text.h"

namespace tessarune {

Result<void> write_approval_request(JsonTextWriter& w, const ApprovalRequest& request) {
  w.begin_object();
  write_string_json_field(w, "approval_id", request.approval_id);
  write_string_json_field(w, "request_id", request.request_id);
  // Looked up from the enum, while `tool_name` is copied as the caller filled it. Nothing here
  // compares the two, so whoever builds the request must keep them equal.
  write_capability_json_field(w, "capability", request.capability);
  write_string_json_field(w, "tool_name", request.tool_name);
  write_string_json_field(w, "target", request.target);
  // The one step here that can fail. An error leaves at once, with the object still open and the
  // later keys unwritten, so the writer's text must then be dropped.
  TRY_STATUS(write_grant_scope_json_field(w, "scope", request.scope));
  write_string_json_field(w, "requester_login", request.requester_login);
  write_optional_string_json_field(w, "diff_preview", request.diff_preview);
  write_optional_u64_json_field(w, "added_lines", request.added_lines);
  write_optional_u64_json_field(w, "removed_lines", request.removed_lines);
  write_optional_u64_json_field(w, "change_size_bytes", request.change_size_bytes);
  write_optional_string_json_field(w, "command_line", request.command_line);
  write_optional_string_json_field(w, "resolved_binary", request.resolved_binary);
  write_optional_string_json_field(w, "binary_sha256", request.binary_sha256);
  write_optional_u64_json_field(w, "binary_size", request.binary_size);
  write_optional_u64_json_field(w, "binary_mtime", request.binary_mtime);
  write_optional_u64_json_field(w, "binary_inode", request.binary_inode);
  write_optional_string_json_field(w, "cwd", request.cwd);
  write_optional_string_json_field(w, "risk_level", request.risk_level);
  write_optional_u64_json_field(w, "timeout_secs", request.timeout_secs);
  write_bool_json_field(w, "is_mutation", request.is_mutation);
  write_i64_json_field(w, "created_at", request.created_at);
  w.end_object();
  return {};
}

Result<std::string> serialize_approval_request(const ApprovalRequest& request) {
  return write_record_text(JsonLayout::compact, request, write_approval_request);
}

}  // namespace tessarune
