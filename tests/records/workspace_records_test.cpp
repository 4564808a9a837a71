/*
 * Checks how workspace records, their inspections and their lists are written as JSON values. The
 * key set is fixed: absent values become null and empty lists become [], so a bare and a filled
 * record both have 14 keys. The larger forms hold the same value that the record serializer gives,
 * and the tests compare against it.
 */
#include "records/workspace_records.h"

#include <gtest/gtest.h>

namespace tessarune {
namespace {

// Leaves the remote, branch and fingerprint values unset and both lists empty, for the next test
// to see as null and [].
WorkspaceRecord bare_workspace() {
  WorkspaceRecord workspace;
  workspace.workspace_id = "ws_1";
  workspace.name = "proj";
  workspace.canonical_root = "C:\\work\\proj";
  workspace.repo_kind = "none";
  workspace.created_at = "1";
  workspace.last_seen_at = "2";
  workspace.schema_version = 1;
  workspace.is_accessible = true;
  return workspace;
}

TEST(WorkspaceRecordsTest, AbsentValuesAreNullAndEmptyListsAreArrays) {
  EXPECT_EQ(to_json_text(serialize_workspace_record(bare_workspace())),
            R"({"canonical_root":"C:\\work\\proj","created_at":"1","default_branch":null,"instruction_refs":[],)"
            R"("is_accessible":true,"last_seen_at":"2","name":"proj","repo_fingerprint":null,)"
            R"("repo_fingerprint_version":null,"repo_kind":"none","repo_remote":null,"schema_version":1,)"
            R"("stack_tags":[],"workspace_id":"ws_1"})");
}

TEST(WorkspaceRecordsTest, PresentValuesAndInspection) {
  WorkspaceRecord workspace = bare_workspace();
  workspace.repo_kind = "git";
  workspace.repo_remote = "https://github.com/o/r";
  workspace.default_branch = "main";
  workspace.repo_fingerprint = "ff";
  workspace.repo_fingerprint_version = 3;
  workspace.stack_tags = {"rust"};
  workspace.instruction_refs = {"AGENTS.md"};
  JsonValue value = serialize_workspace_record(workspace);
  EXPECT_EQ(value.size(), 14u);
  EXPECT_EQ(value["repo_fingerprint_version"], 3);
  EXPECT_EQ(value["instruction_refs"][0], "AGENTS.md");

  // An inspection only wraps two values, the workspace and its dev state, each equal to what its
  // own serializer returns.
  WorkspaceInspection inspection{workspace, DevState{}};
  JsonValue inspected = serialize_workspace_inspection(inspection);
  EXPECT_EQ(inspected.size(), 2u);
  EXPECT_EQ(inspected["workspace"], value);
  EXPECT_EQ(inspected["dev_state"], serialize_dev_state(DevState{}));
  EXPECT_EQ(convert_workspace_records_to_json_array({workspace})[0], value);

  JsonValue holder = JsonValue::object();
  // Adds the record to an object that already exists, under the key given by the caller.
  insert_workspace_record_value_field(holder, "workspace", workspace);
  EXPECT_EQ(holder["workspace"], value);
}

}  // namespace
}  // namespace tessarune
