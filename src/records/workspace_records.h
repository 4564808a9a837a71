#pragma once
// A registered workspace (WorkspaceRecord) and its inspection with the freshly
// captured development state (WorkspaceInspection), built as JSON values. Every
// member is always written; absent values are null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/value.h"
#include "records/record_fields.h"
#include "records/repository_state.h"

namespace tessarune {

struct WorkspaceRecord {
  std::string workspace_id;
  std::string name;
  std::string canonical_root;
  std::string repo_kind;  // "git" or "none"
  std::optional<std::string> repo_remote;
  std::optional<std::string> default_branch;
  std::optional<std::string> repo_fingerprint;
  std::vector<std::string> stack_tags;
  std::vector<std::string> instruction_refs;
  std::string created_at;
  std::string last_seen_at;
  std::uint32_t schema_version = 0;
  bool is_accessible = false;
  std::optional<std::int64_t> repo_fingerprint_version;
  bool operator==(const WorkspaceRecord&) const = default;
};

struct WorkspaceInspection {
  WorkspaceRecord workspace;
  DevState dev_state;
};

void write_json_fields(const WorkspaceRecord& workspace, JsonFieldSink& sink);
void write_json_fields(const WorkspaceInspection& inspection, JsonFieldSink& sink);

JsonValue serialize_workspace_record(const WorkspaceRecord& workspace);
JsonValue serialize_workspace_inspection(const WorkspaceInspection& inspection);
JsonValue convert_workspace_records_to_json_array(const std::vector<WorkspaceRecord>& workspaces);
inline void insert_workspace_record_value_field(JsonValue& object, std::string_view key,
                                                const WorkspaceRecord& workspace) {
  insert_record_value_field(object, key, workspace);
}

}  // namespace tessarune
