/*
 * Checks how a requested path is matched to a configured root, first in parts and then as a whole.
 * Configured roots are turned into canonical paths, a path is matched to the first root that
 * contains it, and the full resolution adds the checks on the request itself. The matching test
 * works on plain path values, while the others build real folders and links, because their results
 * depend on what exists on disk.
 */
#include "mutation/allowed_roots.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/read_case.h"
#include "support/temp_folder.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

TEST(CanonicalizeRoots, KeepsTheRootsThatResolveInOrder) {
  TempFolder temp;
  fs::path work = temp.make_dir("work");
  fs::path other = temp.make_dir("other");
  fs::create_directory_symlink(other, temp.path() / "other-link");
  // "gone" and the empty string are dropped without an error, and the trailing separator
  // disappears. The link resolves to "other" a second time and is kept, so duplicates are not
  // merged and positions follow the input.
  EXPECT_EQ(canonicalize_roots({(temp.path() / "gone").string(), other.string() + "/", work.string(), "",
                                (temp.path() / "other-link").string()}),
            (std::vector<fs::path>{other, work, other}));
  EXPECT_TRUE(canonicalize_roots({}).empty());
}

TEST(FindContainingRoot, FirstRootInListOrderWholeComponentsOnly) {
  // The nested root stands first on purpose: /work/inner/a.txt lies in both /work/inner and /work,
  // and the earlier entry wins. /workshop/a.txt starts with the same letters as /work, but its
  // first component differs, so it has no root.
  const std::vector<fs::path> roots = {"/work/inner", "/work", "/srv"};
  struct Case {
    std::optional<fs::path> path;
    std::optional<fs::path> root;
  };
  const Case cases[] = {
      {fs::path("/work/inner/a.txt"), fs::path("/work/inner")},
      {fs::path("/work/a.txt"), fs::path("/work")},
      {fs::path("/work"), fs::path("/work")},
      {fs::path("/workshop/a.txt"), std::nullopt},
      {fs::path("/srv"), fs::path("/srv")},
      {fs::path("/"), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(find_containing_root(c.path, roots), c.root) << c.path.value_or("<none>");
}

TEST(ResolveInAllowedRoots, ResolvesInsideTheRootsAndRefusesTheRest) {
  TempFolder temp;
  fs::path work = temp.make_dir("work");
  temp.make_dir("work/sub");
  fs::path file = temp.make_file("work/sub/a.txt");
  fs::path outside = temp.make_dir("outside");
  temp.make_file("outside/secret.txt");
  fs::create_directory_symlink(outside, work / "escape");
  fs::create_directory_symlink(work / "sub", work / "inner-link");
  // The link itself exists although its target does not, so "dangling" is refused instead of being
  // treated as a new name that could be created.
  fs::create_symlink(temp.path() / "nowhere", work / "dangling");
  fs::create_symlink(file, outside / "into-work.txt");
  // The root is configured with a trailing separator; the answer names it canonically.
  const std::vector<std::string> roots = {work.string() + "/"};

  struct Case {
    std::string requested;
    std::string error;  // empty: resolved to `path`
    fs::path path;
    bool exists = false;
  };
  const std::string outside_roots = "PATH_OUTSIDE_ALLOWED_ROOT: Path is outside Allowed Roots";
  // For a path that does not exist yet, the links in its existing part are resolved and the
  // remaining names are appended: work/inner-link/new.txt becomes work/sub/new.txt with exists
  // false. Any ".." is refused even where it would lead back inside, as in sub/../sub/a.txt. The
  // NUL case passes the length 5 explicitly, since a plain C string would end at its first byte.
  const Case cases[] = {
      {work.string(), "", work, true},
      {work.string() + "/", "", work, true},
      {file.string(), "", file, true},
      {(work / "sub" / "." / "a.txt").string(), "", file, true},
      {(work / "inner-link" / "a.txt").string(), "", file, true},
      {(work / "new" / "deep" / "file.txt").string(), "", work / "new" / "deep" / "file.txt", false},
      {work.string() + "/new//deep/", "", work / "new" / "deep", false},
      {(work / "inner-link" / "new.txt").string(), "", work / "sub" / "new.txt", false},
      // A link into the root from outside is judged by where it leads.
      {(outside / "into-work.txt").string(), "", file, true},
      {(work / "escape" / "secret.txt").string(), outside_roots},
      {(work / "escape" / "new.txt").string(), outside_roots},
      {(temp.path() / "workshop" / "a.txt").string(), outside_roots},
      {outside.string(), outside_roots},
      {(work / "sub" / ".." / "sub" / "a.txt").string(), "PATH_OUTSIDE_ALLOWED_ROOT: Parent traversal is not permitted"},
      {(work / "..").string(), "PATH_OUTSIDE_ALLOWED_ROOT: Parent traversal is not permitted"},
      {(work / "dangling").string(), "PATH_OUTSIDE_ALLOWED_ROOT: Existing ancestor cannot be safely resolved"},
      {(work / "dangling" / "x.txt").string(), "PATH_OUTSIDE_ALLOWED_ROOT: Existing ancestor cannot be safely resolved"},
      {"sub/a.txt", "INVALID_ARGUMENT: Path must be absolute"},
      {"", "INVALID_ARGUMENT: Path must be absolute"},
      {file.string() + std::string("\0.bak", 5), "INVALID_ARGUMENT: Path must not contain a NUL character"},
  };
  for (const Case& c : cases) {
    Result<ResolvedPath> resolved = resolve_in_allowed_roots(c.requested, roots);
    // Refused cases stop here, because they leave path and exists at their defaults and there is
    // no resolved value to read.
    if (!c.error.empty()) {
      EXPECT_EQ(read_outcome(resolved), c.error) << c.requested;
      continue;
    }
    ASSERT_TRUE(resolved) << c.requested << ": " << resolved.error();
    EXPECT_EQ(resolved->path, c.path) << c.requested;
    // The root was configured as work plus "/", so this also shows that the canonical form is
    // returned and not the configured text.
    EXPECT_EQ(resolved->root, work) << c.requested;
    EXPECT_EQ(resolved->exists, c.exists) << c.requested;
  }
}

TEST(ResolveInAllowedRoots, RootsAreTriedInOrderAndMissingOnesIgnored) {
  TempFolder temp;
  fs::path work = temp.make_dir("work");
  fs::path inner = temp.make_dir("work/inner");
  fs::path file = temp.make_file("work/inner/a.txt");
  const std::string gone = (temp.path() / "gone").string();

  // Here "work" precedes "inner", so the answer is the outer root although the inner one fits more
  // closely. Swapping the two in the next call swaps the answer.
  EXPECT_EQ(resolve_in_allowed_roots(file.string(), {gone, work.string(), inner.string()})->root, work);
  EXPECT_EQ(resolve_in_allowed_roots(file.string(), {inner.string(), work.string()})->root, inner);
  // A list whose roots all fail to resolve gives the same error as an empty list.
  EXPECT_EQ(resolve_in_allowed_roots(file.string(), {gone}).error(),
            "PATH_OUTSIDE_ALLOWED_ROOT: No Allowed Roots are configured");
  EXPECT_EQ(resolve_in_allowed_roots(file.string(), {}).error(),
            "PATH_OUTSIDE_ALLOWED_ROOT: No Allowed Roots are configured");
  // The absoluteness and traversal tests come before the roots are looked at.
  EXPECT_EQ(resolve_in_allowed_roots("a.txt", {}).error(), "INVALID_ARGUMENT: Path must be absolute");
  EXPECT_EQ(resolve_in_allowed_roots("/a/../b", {}).error(),
            "PATH_OUTSIDE_ALLOWED_ROOT: Parent traversal is not permitted");
}

}  // namespace
}  // namespace tessarune
