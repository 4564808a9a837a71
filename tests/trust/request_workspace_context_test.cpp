/*
 * Checks how a path or a request's parameters become a workspace, a task and a root, or else an
 * empty or an unavailable context. FakeHarness takes the place of storage: lookups() hands the
 * code under test three functions that list workspaces, find a task and find a workspace's active
 * task. In its rows ws_ab lies inside ws_a, and ws_ab alone has an active task. A failure flag
 * makes the matching function return an error, which has to show as kUnavailable rather than
 * kEmpty.
 */
#include "trust/request_workspace_context.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "records/json/value.h"

namespace tessarune {
namespace {

// Roots that do not exist, so paths are compared as given.
const std::string kA = "/tessarune-no-such/a";
// Lies inside kA, so a path below it matches both roots and the longer one has to win.
const std::string kAB = "/tessarune-no-such/a/b";
const std::string kOther = "/tessarune-no-such/other";

WorkspaceRecord workspace(std::string id, std::string root) {
  WorkspaceRecord record;
  record.workspace_id = std::move(id);
  record.canonical_root = std::move(root);
  return record;
}

TaskRecord task(std::string id, std::string workspace_id) {
  TaskRecord record;
  record.task_id = std::move(id);
  record.workspace_id = std::move(workspace_id);
  return record;
}

// A harness of fixed workspaces and tasks; flags make its reads fail.
struct FakeHarness {
  std::vector<WorkspaceRecord> workspaces = {workspace("ws_a", kA), workspace("ws_ab", kAB),
                                             workspace("ws_other", kOther)};
  // task_1 belongs to ws_other, so a request can name it together with a different workspace;
  // task_gone belongs to a workspace that is missing from the list above.
  std::map<std::string, TaskRecord> tasks = {{"task_1", task("task_1", "ws_other")},
                                             {"task_gone", task("task_gone", "ws_unlisted")}};
  std::map<std::string, std::string> active = {{"ws_ab", "task_active"}};
  bool list_fails = false;
  bool active_fails = false;

  // The functions hold a pointer to this harness, so it has to outlive them; they read the flags
  // and rows when called, not when made.
  WorkspaceLookups lookups() {
    return {[this]() -> Result<std::vector<WorkspaceRecord>> {
              if (list_fails) return fail("DB_LOCK_ERROR: Database mutex poisoned");
              return workspaces;
            },
            [this](std::string_view id) -> Result<TaskRecord> {
              auto found = tasks.find(std::string(id));
              if (found == tasks.end()) return fail("TASK_NOT_FOUND: Task not found");
              return found->second;
            },
            [this](std::string_view id) -> Result<std::optional<TaskRecord>> {
              if (active_fails) return fail("DB_ERROR: Failed to query active task");
              auto found = active.find(std::string(id));
              if (found == active.end()) return std::optional<TaskRecord>();
              return std::optional<TaskRecord>(task(found->second, std::string(id)));
            }};
  }
};

// Builds an expected result whose last field, the unavailable mark, is false.
RequestWorkspaceContext context(std::optional<std::string> workspace_id, std::optional<std::string> task_id,
                                std::optional<std::string> root) {
  return {std::move(workspace_id), std::move(task_id), std::move(root), false};
}

const RequestWorkspaceContext kEmpty{};
const RequestWorkspaceContext kUnavailable{std::nullopt, std::nullopt, std::nullopt, true};

TEST(FindInnermostWorkspace, WholeComponentsAndTheLongestRoot) {
  std::vector<WorkspaceRecord> workspaces = {workspace("ws_a", kA), workspace("ws_ab", kAB)};
  struct Case {
    std::string path;
    const char* expected;
  };
  // The third path is /tessarune-no-such/ab/x: it starts with the text of kA but is not below that
  // folder, so nothing matches. A root matches itself, and for a path below kAB both roots match
  // and the inner one is returned.
  for (const Case& c : {Case{kAB + "/c", "ws_ab"}, Case{kA + "/x", "ws_a"}, Case{kA + "b/x", nullptr},
                        Case{kAB, "ws_ab"}, Case{kA, "ws_a"}, Case{"", nullptr}, Case{"relative/a", nullptr}}) {
    const WorkspaceRecord* found = find_innermost_workspace(workspaces, c.path);
    EXPECT_EQ(found ? found->workspace_id : std::string("(none)"), c.expected ? c.expected : "(none)") << c.path;
  }
  // On equal length the later one wins.
  std::vector<WorkspaceRecord> twins = {workspace("first", kA), workspace("second", kA + "/")};
  EXPECT_EQ(find_innermost_workspace(twins, kA + "/x")->workspace_id, "second");
}

TEST(ResolvePathWorkspaceContext, FromOnePath) {
  FakeHarness harness;
  EXPECT_EQ(resolve_path_workspace_context(harness.lookups(), kAB + "/src/main.rs"),
            context("ws_ab", "task_active", kAB));
  EXPECT_EQ(resolve_path_workspace_context(harness.lookups(), kA + "/x"), context("ws_a", std::nullopt, kA));
  EXPECT_EQ(resolve_path_workspace_context(harness.lookups(), std::string("/elsewhere")), kEmpty);
  EXPECT_EQ(resolve_path_workspace_context(harness.lookups(), std::nullopt), kEmpty);
  EXPECT_EQ(resolve_path_workspace_context(std::nullopt, kA), kUnavailable);
  harness.active_fails = true;
  EXPECT_EQ(resolve_path_workspace_context(harness.lookups(), kAB + "/x"), kUnavailable);
  harness.list_fails = true;
  // A failed listing is reported even without a path, where the same call on a working harness
  // gave kEmpty.
  EXPECT_EQ(resolve_path_workspace_context(harness.lookups(), std::nullopt), kUnavailable);
}

TEST(ResolveRequestWorkspace, FromTheRequestsParameters) {
  struct Case {
    std::string name;
    std::string params;  // JSON text; empty for no parameters
    RequestWorkspaceContext expected;
  };
  // A workspace_id settles the workspace even when it is unknown: ws_zz gives kEmpty although the
  // path is the root of ws_a. A requested task is kept in the result and replaces the active one,
  // so task_x with a cwd of kAB gives ws_ab and task_x, not task_active. Next to an unknown task,
  // path_or_workspace_id counts as a path only, so ws_a finds nothing there, but it finds the
  // workspace when no task is given. A path that is the number 5 is passed over for cwd, while an
  // empty string stops the search.
  const std::vector<Case> cases = {
      {"no parameters", "", kEmpty},
      {"empty object", "{}", kEmpty},
      {"not an object", "[1,2]", kEmpty},
      {"workspace id", R"({"workspace_id":"ws_ab"})", context("ws_ab", "task_active", kAB)},
      {"an unknown workspace id does not fall back to the path",
       R"({"workspace_id":"ws_zz","path":")" + kA + R"("})", kEmpty},
      {"an empty workspace id counts as absent", R"({"workspace_id":"","task_id":"task_1"})",
       context("ws_other", "task_1", kOther)},
      {"the requested task wins over the active one", R"({"task_id":"task_1","workspace_id":"ws_ab"})",
       context("ws_ab", "task_1", kAB)},
      {"a task of an unlisted workspace", R"({"task_id":"task_gone","path":")" + kA + R"("})",
       context(std::nullopt, "task_gone", std::nullopt)},
      {"an unknown task with a workspace id as path_or_workspace_id",
       R"({"task_id":"task_x","path_or_workspace_id":"ws_a"})", context(std::nullopt, "task_x", std::nullopt)},
      {"an unknown task falls back to the path keys",
       R"({"task_id":"task_x","path_or_workspace_id":"ws_a","cwd":")" + kAB + R"("})",
       context("ws_ab", "task_x", kAB)},
      {"an unknown task with a path", R"({"task_id":"task_x","path_or_workspace_id":")" + kA + R"(/q"})",
       context("ws_a", "task_x", kA)},
      {"path_or_workspace_id as an id", R"({"path_or_workspace_id":"ws_a"})", context("ws_a", std::nullopt, kA)},
      {"path_or_workspace_id as a path", R"({"path_or_workspace_id":")" + kAB + R"(/f"})",
       context("ws_ab", "task_active", kAB)},
      {"a numeric path is skipped for cwd", R"({"path":5,"cwd":")" + kA + R"(/d"})", context("ws_a", std::nullopt, kA)},
      {"an empty path ends the search", R"({"path":"","cwd":")" + kA + R"(/d"})", kEmpty},
      {"root", R"({"root":")" + kOther + R"("})", context("ws_other", std::nullopt, kOther)},
  };
  FakeHarness harness;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<JsonValue> params;
    // Empty text leaves params unset and so passes a null pointer, which keeps a request without
    // parameters apart from one with an empty object.
    if (!c.params.empty()) params = JsonValue::parse(c.params);
    EXPECT_EQ(resolve_request_workspace(harness.lookups(), params ? &*params : nullptr), c.expected);
  }
}

// Storage is first absent, then fails on the active task, then on the listing. The listing failure
// shows even when the parameters name nothing, where working storage would give kEmpty.
TEST(ResolveRequestWorkspace, StorageTroubleMakesTheContextUnavailable) {
  FakeHarness harness;
  JsonValue empty = JsonValue::object();
  JsonValue named = JsonValue::parse(R"({"workspace_id":"ws_ab"})");
  EXPECT_EQ(resolve_request_workspace(std::nullopt, &named), kUnavailable);
  harness.active_fails = true;
  EXPECT_EQ(resolve_request_workspace(harness.lookups(), &named), kUnavailable);
  harness.list_fails = true;
  EXPECT_EQ(resolve_request_workspace(harness.lookups(), &empty), kUnavailable);
  EXPECT_EQ(resolve_request_workspace(harness.lookups(), nullptr), kUnavailable);
}

}  // namespace
}  // namespace tessarune
