/*
 * Checks how a sandbox setting becomes a list of root folders, and how a requested path is then
 * held against that list. `build_authority_scope` runs first and turns a scope kind, an optional
 * workspace root and configured roots into an `AuthorityScope`, or fails with a configuration
 * error. `resolve_path_in_scope` takes that scope and a path, resolves links and dots, and admits
 * the result or answers an error that renders to text and carries the scope kind. The folders are
 * real ones in a temporary directory, because the outcome depends on what exists and where links
 * lead.
 */
#include "mutation/path_authority.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_folder.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

TEST(AuthorityScope, BuildsEachSandboxScope) {
  TempFolder temp;
  fs::path work = temp.make_dir("work");
  fs::path other = temp.make_dir("other");

  // The registered folder serves both as the single root and as `workspace_root`; no configured
  // roots are needed.
  auto workspace = build_authority_scope(SandboxScope::workspace, work, {});
  ASSERT_TRUE(workspace) << workspace.error();
  EXPECT_EQ(workspace->roots, std::vector<fs::path>{work});
  EXPECT_EQ(workspace->workspace_root, work);

  // Three of the four entries spell the same folder: plain, with a trailing separator and with a
  // final `.`. They collapse into one, and the order of first appearance is kept.
  auto roots = build_authority_scope(SandboxScope::allowed_roots, std::nullopt,
                                     {work.string(), other.string(), work.string() + "/", (work / ".").string()});
  ASSERT_TRUE(roots) << roots.error();
  EXPECT_EQ(roots->roots, (std::vector<fs::path>{work, other}));
  EXPECT_FALSE(roots->workspace_root);

  // Device scope needs neither a workspace nor configured roots and spans the whole file system
  // through `/`.
  auto device = build_authority_scope(SandboxScope::device, std::nullopt, {});
  ASSERT_TRUE(device);
  EXPECT_EQ(device->roots, std::vector<fs::path>{"/"});
}

TEST(AuthorityScope, ConfigurationFailures) {
  TempFolder temp;
  fs::path file = temp.make_file("plain.txt");
  fs::path gone = temp.path() / "gone";
  EXPECT_EQ(build_authority_scope(SandboxScope::workspace, std::nullopt, {}).error(),
            "SCOPE_CONFIG_INVALID: Workspace scope requires a registered workspace root");
  // The text ends with the system's wording and number for a missing entry, so both are part of
  // what is expected.
  EXPECT_EQ(build_authority_scope(SandboxScope::workspace, gone, {}).error(),
            "SCOPE_CONFIG_INVALID: Directory '" + gone.string() +
                "' cannot be resolved: No such file or directory (os error 2)");
  EXPECT_EQ(build_authority_scope(SandboxScope::workspace, file, {}).error(),
            "SCOPE_CONFIG_INVALID: '" + file.string() + "' is not a directory");
  EXPECT_EQ(build_authority_scope(SandboxScope::allowed_roots, std::nullopt, {}).error(),
            "SCOPE_CONFIG_INVALID: AllowedRoots scope requires at least one configured root");
  // `rfind` with position 0 answers 0 only if the text starts with the given prefix, which leaves
  // the cause after it open. The first root is good, yet the missing second one fails the whole
  // scope.
  EXPECT_EQ(build_authority_scope(SandboxScope::allowed_roots, std::nullopt, {temp.path().string(), gone.string()})
                .error()
                .rfind("SCOPE_CONFIG_INVALID: Directory '" + gone.string() + "' cannot be resolved: ", 0),
            0u);
}

TEST(ResolvePathInScope, AdmitsPathsInsideAndRefusesTheRest) {
  TempFolder temp;
  fs::path work = temp.make_dir("work");
  temp.make_dir("work/sub");
  fs::path outside = temp.make_dir("outside");
  // The link sits inside the workspace but leads out, so a check on the spelling of the path alone
  // would admit it.
  fs::create_directory_symlink(outside, work / "escape");
  AuthorityScope scope = build_authority_scope(SandboxScope::workspace, work, {}).value();

  struct Case {
    fs::path requested;
    std::string error;  // empty: admitted
  };
  // Names that do not exist yet are kept after the deepest existing folder, so `new/deep/file.txt`
  // is admitted. Roots are compared by whole components: `workshop` starts with the letters of
  // `work` and is still outside. A boundary message shows the resolved path, so `escape/x.txt` is
  // reported as `outside/x.txt`. `sub/..` resolves because `sub` exists, while `new/..` does not.
  // The length 9 keeps the NUL and the text behind it, which the message must repeat in full.
  const Case cases[] = {
      {work, ""},
      {work / "sub", ""},
      {work / "new" / "deep" / "file.txt", ""},
      {work / "sub" / ".." / "a.txt", ""},
      {temp.path() / "workshop" / "a.txt",
       "SCOPE_BOUNDARY: Path '" + (temp.path() / "workshop" / "a.txt").string() +
           "' is outside the selected Workspace authority scope"},
      {work / "escape" / "x.txt",
       "SCOPE_BOUNDARY: Path '" + (outside / "x.txt").string() + "' is outside the selected Workspace authority scope"},
      {work / ".." / "outside",
       "SCOPE_BOUNDARY: Path '" + outside.string() + "' is outside the selected Workspace authority scope"},
      {fs::path("work/a.txt"), "SCOPE_BOUNDARY: Relative path 'work/a.txt' must be resolved before scope authorization"},
      // Trailing separators and "." components change nothing.
      {work.string() + "/", ""},
      {work.string() + "//new/", ""},
      {work.string() + "/./new/./file.txt", ""},
      // A parent reference among the missing names cannot be resolved.
      {work / "new" / ".." / ".." / "outside",
       "SCOPE_BOUNDARY: Path '" + (work / "new" / ".." / ".." / "outside").string() +
           "' has no resolvable existing ancestor"},
      {std::string(work.string() + "/a.txt") + std::string("\0/../../x", 9),
       "SCOPE_BOUNDARY: Path '" + work.string() + "/a.txt" + std::string("\0/../../x", 9) +
           "' cannot be canonicalized: path holds a NUL character"},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_path_in_scope(scope, c.requested);
    if (c.error.empty()) {
      // The streamed part is evaluated only when the expectation fails, so `error()` is not asked
      // of a success.
      EXPECT_TRUE(resolved) << c.requested << ": " << resolved.error().render();
    } else {
      ASSERT_FALSE(resolved) << c.requested;
      EXPECT_EQ(resolved.error().render(), c.error);
      EXPECT_EQ(resolved.error().scope, SandboxScope::workspace);
    }
  }
}

TEST(ResolvePathInScope, DeviceScopeAdmitsWhatResolvesAndDanglingLinksResolveThroughTheirParent) {
  TempFolder temp;
  fs::path work = temp.make_dir("work");
  fs::create_symlink(temp.path() / "nowhere", work / "dangling");
  AuthorityScope device = build_authority_scope(SandboxScope::device, std::nullopt, {}).value();
  EXPECT_TRUE(resolve_path_in_scope(device, "/etc"));
  // Device scope also admits a path whose folder and file are both missing.
  EXPECT_TRUE(resolve_path_in_scope(device, temp.path() / "missing" / "file.txt"));
  AuthorityScope scope = build_authority_scope(SandboxScope::workspace, work, {}).value();
  EXPECT_TRUE(resolve_path_in_scope(scope, work / "dangling"));
}

}  // namespace
}  // namespace tessarune
