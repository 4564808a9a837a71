// Listing and resolving registered workspaces on a real harness database, with real
// folders and links.

#include <gtest/gtest.h>

#include <filesystem>

#include "harness/db_open.h"
#include "harness/workspace/workspace_path.h"
#include "harness/workspace/workspace_access.h"
#include "harness/workspace_test_support.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
// The folders are laid out so that "alpha" and "beta" lie inside the one allowed root while
// "work2" lies beside it in the scratch folder. A workspace row for "work2" therefore names a real
// directory that still fails the root test.
class WorkspaceRegistry : public test::WorkspaceDbTest {
 protected:
  void SetUp() override {
    // The base step comes first because it opens the database that the tests insert into. It also
    // makes the root folder.
    WorkspaceDbTest::SetUp();
    fs::create_directories(root() / "alpha");
    fs::create_directories(root() / "beta");
    fs::create_directories(scratch_ / "work2");
    test::write_text(root() / "file.txt", "x");
  }
  Result<WorkspaceRecord> resolve(std::string_view id_or_path) {
    return with_db_resolve_workspace(db_, id_or_path, roots());
  }
};

// The last case needs no link: root/beta/../alpha resolves to root/alpha, which is inside the
// root, but the stored text differs from the resolved path and that alone counts as a mutation. A
// stored root must therefore already be in canonical form.
TEST_F(WorkspaceRegistry, ValidatesAStoredRootInOrder) {
  const std::string alpha = text(root() / "alpha");
  struct Case {
    std::string stored;
    std::vector<std::string> roots;
    std::string error;
  };
  const std::vector<Case> cases = {
      {alpha, {}, "PATH_OUTSIDE_ALLOWED_ROOT: No Allowed Roots configured"},
      {text(root() / "gone"), roots(),
       "PATH_NOT_FOUND: Workspace path '" + text(root() / "gone") +
           "' cannot be resolved: No such file or directory (os error 2)"},
      {text(root() / "file.txt"), roots(),
       "PATH_NOT_A_DIRECTORY: Workspace path '" + text(root() / "file.txt") + "' is not a directory"},
      {text(scratch_ / "work2"), roots(),
       "PATH_OUTSIDE_ALLOWED_ROOT: Workspace path '" + text(scratch_ / "work2") + "' is outside configured Allowed Roots"},
      {alpha, {text(scratch_ / "missing-root")},
       "PATH_OUTSIDE_ALLOWED_ROOT: Workspace path '" + alpha + "' is outside configured Allowed Roots"},
      {text(root() / "beta" / ".." / "alpha"), roots(),
       "WORKSPACE_PATH_MUTATED: Stored workspace root '" + text(root() / "beta" / ".." / "alpha") +
           "' now resolves to '" + alpha + "' (symlink substitution detected)"},
  };
  for (const Case& c : cases) {
    Result<fs::path> valid = validate_workspace_path(c.stored, c.roots);
    ASSERT_FALSE(valid) << c.stored;
    EXPECT_EQ(valid.error(), c.error);
  }
  // A root itself is inside; so is a folder under a root that resolves after one that does not.
  EXPECT_EQ(validate_workspace_path(text(root()), roots()), root());
  // "missing-root" is never created, so it matches nothing, and the search goes on to the second
  // root instead of failing there.
  EXPECT_EQ(validate_workspace_path(alpha, {text(scratch_ / "missing-root"), text(root())}), root() / "alpha");
}

// Rows go in as 1, 9, 5 by the last digit of their times and come back as 9, 5, 1, so insertion
// order plays no part.
TEST_F(WorkspaceRegistry, ListsEveryReadableRowNewestFirst) {
  insert({"ws_old", "Old", text(root() / "alpha"), "1700000001"});
  insert({"ws_new", "New", text(root() / "beta"), "1700000009", "[\"cpp\",\"cmake\"]"});
  // Two defects that do not hide a row: tags that are not JSON read back as an empty list, and a
  // folder outside the roots just clears is_accessible.
  insert({"ws_outside", "Outside", text(scratch_ / "work2"), "1700000005", "not json"});
  // The text 'one' stands where a number is read, so this row is left out and three of the four
  // are listed. Its time ends in 7, which would have put it second, between ws_new and ws_outside.
  execute("INSERT INTO workspaces (workspace_id, name, canonical_root, repo_kind, stack_tags_json, "
          "instruction_refs_json, created_at, last_seen_at, schema_version) VALUES ('ws_bad', 'Bad', '/nowhere', "
          "'none', '[]', '[]', '1', '1700000007', 'one')");

  Result<std::vector<WorkspaceRecord>> listed = with_db_list_workspaces(db_, roots());
  ASSERT_TRUE(listed) << listed.error();
  // The size is asserted, not just expected, because the lines below index up to element 2.
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].workspace_id, "ws_new");
  EXPECT_EQ((*listed)[0].stack_tags, (std::vector<std::string>{"cpp", "cmake"}));
  EXPECT_TRUE((*listed)[0].is_accessible);
  EXPECT_EQ((*listed)[1].workspace_id, "ws_outside");
  EXPECT_TRUE((*listed)[1].stack_tags.empty());
  EXPECT_FALSE((*listed)[1].is_accessible);
  EXPECT_EQ((*listed)[2].workspace_id, "ws_old");
  EXPECT_EQ((*listed)[2].schema_version, 1u);
  EXPECT_EQ((*listed)[2].repo_kind, "none");
  // A row without a fingerprint version reads back as no value, which stays distinct from version
  // 0.
  EXPECT_EQ((*listed)[2].repo_fingerprint_version, std::nullopt);
}

TEST_F(WorkspaceRegistry, ResolvesAnIdOrAnySpellingOfTheFolder) {
  insert({"ws_alpha", "Alpha", text(root() / "alpha")});
  // The third spelling is root/beta/../alpha/ with a trailing separator, since appending an empty
  // path adds one. It still finds the row stored as root/alpha, so a path argument is resolved
  // before it is compared.
  for (const std::string& name :
       {std::string("ws_alpha"), text(root() / "alpha"), text(root() / "beta" / ".." / "alpha" / "")}) {
    Result<WorkspaceRecord> resolved = resolve(name);
    ASSERT_TRUE(resolved) << name << ": " << resolved.error();
    EXPECT_EQ(resolved->workspace_id, "ws_alpha");
    EXPECT_TRUE(resolved->is_accessible);
  }
  Result<WorkspaceRecord> unknown = resolve("ws_unknown");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "WORKSPACE_NOT_FOUND: Workspace 'ws_unknown' not found in registry");
  // A folder inside the workspace is not the workspace.
  fs::create_directories(root() / "alpha" / "src");
  // The "src" folder is created first, so the lookup fails because no row has that root and not
  // because the path is missing.
  Result<WorkspaceRecord> inner = resolve(text(root() / "alpha" / "src"));
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error(), "WORKSPACE_NOT_FOUND: Workspace '" + text(root() / "alpha" / "src") + "' not found in registry");
}

TEST_F(WorkspaceRegistry, RefusesWorkspacesThatAreNoLongerValid) {
  insert({"ws_gone", "Gone", text(root() / "gone")});
  insert({"ws_outside", "Outside", text(scratch_ / "work2")});
  fs::create_directories(scratch_ / "target");
  // The stored path lies under the root, but its target does not. The expected error names the
  // target, so the root test runs on the resolved path. It also comes before the comparison with
  // the stored text, which would fail here too.
  fs::create_directory_symlink(scratch_ / "target", root() / "swapped");
  insert({"ws_swapped", "Swapped", text(root() / "swapped")});
  // Listing skips such a row silently, but asking for it by id reports a database error, so a
  // damaged row is not mistaken for an unknown workspace.
  execute("INSERT INTO workspaces (workspace_id, name, canonical_root, repo_kind, stack_tags_json, "
          "instruction_refs_json, created_at, last_seen_at, schema_version) VALUES ('ws_bad', 'Bad', '/nowhere', "
          "'none', '[]', '[]', '1', '1', 'one')");

  struct Case {
    std::string name;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"ws_gone", "WORKSPACE_NOT_ACCESSIBLE: PATH_NOT_FOUND: Workspace path '" + text(root() / "gone") +
                      "' cannot be resolved: No such file or directory (os error 2)"},
      {"ws_outside", "WORKSPACE_NOT_ACCESSIBLE: PATH_OUTSIDE_ALLOWED_ROOT: Workspace path '" +
                         text(scratch_ / "work2") + "' is outside configured Allowed Roots"},
      {"ws_swapped", "WORKSPACE_NOT_ACCESSIBLE: PATH_OUTSIDE_ALLOWED_ROOT: Workspace path '" +
                         text(scratch_ / "target") + "' is outside configured Allowed Roots"},
      {"ws_bad", "DB_ERROR: Failed to query workspace 'ws_bad': "},
  };
  for (const Case& c : cases) {
    Result<WorkspaceRecord> resolved = resolve(c.name);
    ASSERT_FALSE(resolved) << c.name;
    // The comparison covers just the length of the expected text, because the ws_bad message goes
    // on with a cause that the case does not spell out.
    EXPECT_EQ(resolved.error().substr(0, c.error.size()), c.error);
  }
  // A link that stays inside the roots is caught as a substitution.
  fs::create_directories(root() / "real");
  // Both ends lie under the root, so the root test passes and the mismatch between "moved" and
  // "real" is what remains to be reported.
  fs::create_directory_symlink(root() / "real", root() / "moved");
  insert({"ws_moved", "Moved", text(root() / "moved")});
  Result<WorkspaceRecord> moved = resolve("ws_moved");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "WORKSPACE_NOT_ACCESSIBLE: WORKSPACE_PATH_MUTATED: Stored workspace root '" +
                               text(root() / "moved") + "' now resolves to '" + text(root() / "real") +
                               "' (symlink substitution detected)");
}

}  // namespace
}  // namespace tessarune
