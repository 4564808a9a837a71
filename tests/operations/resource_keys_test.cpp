// Resource keys: the key form, appended text and claim of every action, with paths
// keyed by their canonical or lexically normalised form.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "operations/resource_keys.h"
#include "support/temp_folder.h"
#include "records/capability.h"

namespace tessarune {
namespace {

// Starts from an empty object, so an empty list gives {} and not null, a difference the cases with
// JsonValue() depend on. A repeated key keeps its last value.
JsonValue object(std::initializer_list<std::pair<const std::string, JsonValue>> members) {
  JsonValue value = JsonValue::object();
  for (const auto& [key, member] : members) value[key] = member;
  return value;
}

// Joins key and claim into one text, such as "file:/a.txt shared", so a single comparison covers
// both.
std::string key_text(const ResourceKey& key) { return key.key + (key.exclusive ? " exclusive" : " shared"); }

// One request and its expected key, written as key_text writes it.
struct KeyCase {
  std::string action;
  JsonValue params;
  // Empty when the request has no workspace root, which sends the rules on to their last fallback,
  // "device" or "/".
  std::optional<std::string> workspace_root;
  std::string expected;
};

void expect_keys(const std::vector<KeyCase>& cases) {
  // One case holds the byte \xff, which is not valid UTF-8. The replace handler lets the failure
  // message print such params where a strict dump would throw.
  for (const KeyCase& c : cases)
    EXPECT_EQ(key_text(operation_resource_key(c.action, c.params, c.workspace_root)), c.expected)
        << c.action << " " << c.params.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Sets up one folder under two names: root_ is the real folder and link_ a symbolic link to it. A
// key that contains root_ was therefore resolved, and one that contains link_ was taken over as
// written.
class ResourceKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected keys use this path as it stands, so it must already be canonical; a link higher
    // up in the temporary folder's path would make the comparisons fail.
    root_ = folder_.make_dir("workspace").string();
    file_ = folder_.make_file("workspace/src/a.txt").string();
    std::filesystem::create_directory_symlink(folder_.path() / "workspace", folder_.path() / "link");
    link_ = (folder_.path() / "link").string();
  }

  testing::TempFolder folder_;
  std::string root_;
  std::string file_;
  std::string link_;  // a link to the workspace folder
};

TEST_F(ResourceKeyTest, EveryActionClaimsItsFormWithItsExclusivity) {
  // Params that every rule can draw from; the root is a link so that normalised
  // paths show.
  const std::string missing = root_ + "/missing";
  // Each member would leave its own trace in a key: "ws_1" from the id, the resolved file from the
  // path, and "/missing" from cwd. The last never shows up, because run_command takes the
  // workspace root first.
  const JsonValue params = object({{"workspace_id", "ws_1"}, {"path", link_ + "/src/a.txt"}, {"cwd", missing}});
  const std::optional<std::string> workspace_root = link_;
  const std::string file = "file:" + file_;
  // The path names a file, yet the directory actions still key it as a directory: the prefix
  // follows from the action and not from what is on disk.
  const std::string directory = "directory:" + file_;
  // Commands resolve the workspace root and so show root_, while the plain workspace keys below
  // carry the same root unresolved, as link_.
  const std::string command = "command-workspace:" + root_;
  struct Case {
    std::string action;
    std::string expected;
  };
  // The first rows follow the order of the Capability enumerators, which the loop below relies on.
  // The last four are texts that match no rule, among them a different letter case and a trailing
  // space.
  const std::vector<Case> cases = {
      {"get_device_info", "workspace:" + link_ + " exclusive"},
      {"list_directory", directory + " shared"},
      {"search_files", directory + " shared"},
      {"stat_file", file + " shared"},
      {"read_file", file + " shared"},
      {"create_directory", directory + " exclusive"},
      {"create_file", file + " exclusive"},
      {"patch_file", file + " exclusive"},
      {"write_file", file + " exclusive"},
      {"run_command", command + " exclusive"},
      {"list_workspaces", "workspace:ws_1 shared"},
      {"inspect_workspace", "workspace:ws_1 shared"},
      {"get_workspace_authority", "workspace:" + link_ + " exclusive"},
      {"register_workspace", "workspace:ws_1 exclusive"},
      {"start_task", "workspace:ws_1 exclusive"},
      {"get_task_state", "workspace:ws_1 shared"},
      {"pause_task", "workspace:ws_1 exclusive"},
      {"resume_task", "workspace:ws_1 exclusive"},
      {"finish_task", "workspace:ws_1 exclusive"},
      {"abandon_task", "workspace:ws_1 exclusive"},
      {"get_task_history", "workspace:ws_1 shared"},
      {"list_tasks", "workspace:ws_1 shared"},
      {"create_checkpoint", "workspace:ws_1 exclusive"},
      {"get_checkpoint", "workspace:ws_1 shared"},
      {"list_checkpoints", "workspace:ws_1 shared"},
      {"resume_workspace", "workspace:ws_1 shared"},
      {"remember_memory", "memory-workspace:ws_1 exclusive"},
      {"promote_memory", "memory-workspace:ws_1 exclusive"},
      {"recall_memory", "memory-workspace:ws_1 shared"},
      {"search_memories", "memory-workspace:ws_1 shared"},
      {"forget_memory", "memory-workspace:ws_1 exclusive"},
      {"list_memories", "memory-workspace:ws_1 shared"},
      {"build_context", "memory-workspace:ws_1 shared"},
      {"get_retention_policy", "retention-workspace:ws_1 shared"},
      {"set_retention_policy", "retention-workspace:ws_1 exclusive"},
      {"plan_retention", "retention-workspace:ws_1 shared"},
      {"list_retention_runs", "retention-workspace:ws_1 shared"},
      {"get_retention_run", "retention-workspace:ws_1 shared"},
      {"execute_retention", "retention-workspace:ws_1 exclusive"},
      {"list_retention_executions", "retention-workspace:ws_1 shared"},
      {"get_retention_execution", "retention-workspace:ws_1 shared"},
      // Anything else, matched exactly: the default workspace key, exclusive.
      {"READ_FILE", "workspace:" + link_ + " exclusive"},
      {"read_file ", "workspace:" + link_ + " exclusive"},
      {"update_memory_status", "workspace:" + link_ + " exclusive"},
      {"", "workspace:" + link_ + " exclusive"},
  };
  // The 4 stands for the unmatched rows at the end. This must stop the test on failure, since the
  // next loop reads kCapabilityCount rows by index.
  ASSERT_EQ(cases.size(), kCapabilityCount + 4);
  // Ties row i to capability i, so a capability that is added or moved fails here until its row
  // stands in the same place.
  for (std::size_t i = 0; i < kCapabilityCount; ++i)
    EXPECT_EQ(cases[i].action, capability_name(static_cast<Capability>(i)));
  for (const Case& c : cases)
    EXPECT_EQ(key_text(operation_resource_key(c.action, params, workspace_root)), c.expected) << c.action;
}

// A workspace_id counts as soon as it is a string, even an empty one, which gives "workspace:"
// with nothing after it. The number 7 or a null falls through to the root, and a missing root to
// "device". The root is not normalised, so "/w/./root" keeps its dot. get_device_info,
// get_workspace_authority and unknown actions ignore workspace_id altogether. Params that are null
// or an array count as having no members.
TEST_F(ResourceKeyTest, WorkspaceTextsPreferAStringWorkspaceIdThenTheRootThenTheDevice) {
  expect_keys({
      {"start_task", object({{"workspace_id", "ws_1"}}), std::nullopt, "workspace:ws_1 exclusive"},
      {"get_task_state", object({{"task_id", "task_1"}}), "/w/root", "workspace:/w/root shared"},
      {"get_task_state", object({{"workspace_id", ""}}), "/w/root", "workspace: shared"},
      {"get_task_state", object({{"workspace_id", 7}}), "/w/./root", "workspace:/w/./root shared"},
      {"list_tasks", JsonValue(), std::nullopt, "workspace:device shared"},
      {"recall_memory", JsonValue::array(), std::nullopt, "memory-workspace:device shared"},
      {"plan_retention", object({{"workspace_id", nullptr}}), std::nullopt, "retention-workspace:device shared"},
      {"get_device_info", object({{"workspace_id", "ws_1"}}), std::nullopt, "workspace:device exclusive"},
      {"get_workspace_authority", object({{"workspace_id", "ws_1"}}), "/w", "workspace:/w exclusive"},
      {"nope", object({{"workspace_id", "ws_1"}}), std::nullopt, "workspace:device exclusive"},
  });
}

// Whether a path exists decides its form. The link with "/./src/../src/a.txt" resolves to the real
// file, while the link with "/new/./x/../b.txt" only loses its dots and becomes "/new/b.txt" under
// the link. A relative path that does not exist stays relative, and an invalid byte becomes the
// UTF-8 replacement character. For listings the mere presence of "path" shuts out "root": with a
// path of 5 the key comes from the workspace root, and with a null path and no workspace root it
// is "/".
TEST_F(ResourceKeyTest, PathsChooseTheirSourceAndAreNormalised) {
  // An existing folder apart from the workspace, so each key shows which of two competing sources
  // was chosen.
  const std::string other = folder_.make_dir("other").string();
  expect_keys({
      // Existing paths: canonical, links resolved.
      {"read_file", object({{"path", link_ + "/./src/../src/a.txt"}}), std::nullopt, "file:" + file_ + " shared"},
      // Paths that do not exist: lexical, links kept.
      {"create_file", object({{"path", link_ + "/new/./x/../b.txt"}}), std::nullopt,
       "file:" + link_ + "/new/b.txt exclusive"},
      {"create_file", object({{"path", "/nonexistent-tessarune/./src/../a.txt"}}), std::nullopt,
       "file:/nonexistent-tessarune/a.txt exclusive"},
      {"create_file", object({{"path", "missing-tessarune/x/../y/./z"}}), std::nullopt,
       "file:missing-tessarune/y/z exclusive"},
      {"create_file", object({{"path", "/nonexistent-tessarune/\xff.txt"}}), std::nullopt,
       "file:/nonexistent-tessarune/\xef\xbf\xbd.txt exclusive"},
      // No string path: the workspace root, else "/".
      {"read_file", object({{"path", 3}}), link_, "file:" + root_ + " shared"},
      {"read_file", JsonValue(), std::nullopt, "file:/ shared"},
      {"create_directory", object({{"path", link_ + "/d"}}), std::nullopt, "directory:" + link_ + "/d exclusive"},
      // Listings: "path" first, "root" only without a "path" member.
      {"list_directory", object({{"root", link_}}), std::nullopt, "directory:" + root_ + " shared"},
      {"list_directory", object({{"path", other}, {"root", link_}}), std::nullopt, "directory:" + other + " shared"},
      {"list_directory", object({{"path", 5}, {"root", other}}), link_, "directory:" + root_ + " shared"},
      {"search_files", object({{"path", nullptr}, {"root", other}}), std::nullopt, "directory:/ shared"},
      {"search_files", object({{"root", 1}}), std::nullopt, "directory:/ shared"},
      // Commands: the workspace root wins over cwd.
      {"run_command", object({{"cwd", other}}), link_, "command-workspace:" + root_ + " exclusive"},
      {"run_command", object({{"cwd", link_}}), std::nullopt, "command-workspace:" + root_ + " exclusive"},
      {"run_command", object({{"cwd", false}}), std::nullopt, "command-workspace:/ exclusive"},
  });
}

// The same params give two keys, because the path is looked up on disk at each call. Before the
// file exists the link stays in the key; afterwards it is resolved to the workspace folder. A key
// computed earlier therefore does not match one computed after the creation.
TEST_F(ResourceKeyTest, AFileKeyChangesOnceTheFileExists) {
  const JsonValue params = object({{"path", link_ + "/later.txt"}});
  const ResourceKey before = operation_resource_key("create_file", params, std::nullopt);
  EXPECT_EQ(before.key, "file:" + link_ + "/later.txt");
  // Creates the file through the real folder, which makes the path through the link exist as well.
  folder_.make_file("workspace/later.txt");
  const ResourceKey after = operation_resource_key("write_file", params, std::nullopt);
  EXPECT_EQ(after.key, "file:" + root_ + "/later.txt");
  EXPECT_NE(before.key, after.key);
  // A read of the same file shares the key that the write claims exclusively.
  EXPECT_EQ(operation_resource_key("read_file", params, std::nullopt).key, after.key);
}

}  // namespace
}  // namespace tessarune
