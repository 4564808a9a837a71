/*
 * Turns workspaces and their inspections into JSON: the two field writers tie each key to its
 * member, and the serialize functions hand whole records to the shared record helpers.
 */
#include "records/workspace_records.h"

namespace tessarune {

// Keys are paired with members by hand, so a member added to the struct stays out of the JSON
// until it gets a line here. The std::optional members go through the optional_ calls.
void write_json_fields(const WorkspaceRecord& workspace, JsonFieldSink& sink) {
  sink.string("workspace_id", workspace.workspace_id);
  sink.string("name", workspace.name);
  sink.string("canonical_root", workspace.canonical_root);
  sink.string("repo_kind", workspace.repo_kind);
  sink.optional_string("repo_remote", workspace.repo_remote);
  sink.optional_string("default_branch", workspace.default_branch);
  sink.optional_string("repo_fingerprint", workspace.repo_fingerprint);
  sink.string_list("stack_tags", workspace.stack_tags);
  sink.string_list("instruction_refs", workspace.instruction_refs);
  sink.string("created_at", workspace.created_at);
  sink.string("last_seen_at", workspace.last_seen_at);
  sink.u32("schema_version", workspace.schema_version);
  sink.boolean("is_accessible", workspace.is_accessible);
  sink.optional_i64("repo_fingerprint_version", workspace.repo_fingerprint_version);
}

void write_json_fields(const WorkspaceInspection& inspection, JsonFieldSink& sink) {
  // Both parts are nested under their own key, so their member names cannot collide.
  sink.record("workspace", inspection.workspace);
  sink.record("dev_state", inspection.dev_state);
}

JsonValue serialize_workspace_record(const WorkspaceRecord& workspace) { return record_json_value(workspace); }
JsonValue serialize_workspace_inspection(const WorkspaceInspection& inspection) {
  return record_json_value(inspection);
}
JsonValue convert_workspace_records_to_json_array(const std::vector<WorkspaceRecord>& workspaces) {
  return records_json_array(workspaces);
}

}  // namespace tessarune
