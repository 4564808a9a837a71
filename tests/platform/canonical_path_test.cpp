// Canonical paths (asked of the file system) and lexically normalised ones.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "platform/canonical_path.h"

namespace tessarune {
namespace {

// Works on the text alone, so none of these paths has to exist, and a link before a parent step is
// not looked at.
TEST(LexicallyNormalizedPath, DropsDotsAndLetParentsRemoveTheComponentBefore) {
  struct Case {
    std::string path;
    std::string normalized;
  };
  // A parent step with nothing left to remove is dropped, in relative paths as well: ../a gives a.
  // A path that cancels out, such as a/../.., becomes empty and not a dot.
  const std::vector<Case> cases = {
      {"/work/./src/../a.txt", "/work/a.txt"},
      {"/work//src///a.txt/", "/work/src/a.txt"},
      {"/..", "/"},
      {"/../../a", "/a"},
      {"/", "/"},
      {"a/./b/../c", "a/c"},
      {"../a", "a"},
      {"a/../..", ""},
      {".", ""},
      {"", ""},
      {"./a/", "a"},
  };
  // The text is compared because two path objects compare by component, which would hide a
  // repeated separator left in the result.
  for (const Case& c : cases) EXPECT_EQ(lexically_normalized_path(c.path).native(), c.normalized) << c.path;
}

TEST(CanonicalPath, ResolvesLinksDotsAndParentsOfExistingPaths) {
  testing::TempFolder folder;
  const auto real = folder.make_dir("real/inner");
  folder.make_file("real/inner/a.txt");
  std::filesystem::create_directory_symlink(real, folder.path() / "link");
  // The expected value is built from the temporary folder's own path, so it matches only while
  // that path contains no link itself.
  EXPECT_EQ(canonicalize_path(folder.path() / "link" / "." / "a.txt").value(), real / "a.txt");
  EXPECT_EQ(canonicalize_path(folder.path() / "real" / "inner" / ".." / "inner" / "a.txt").value(), real / "a.txt");
  EXPECT_EQ(canonicalize_path(".").value(), std::filesystem::canonical(std::filesystem::current_path()));
}

TEST(CanonicalPath, FailsForPathsThatNameNothing) {
  testing::TempFolder folder;
  folder.make_file("a.txt");
  EXPECT_FALSE(canonicalize_path(folder.path() / "missing.txt").has_value());
  EXPECT_FALSE(canonicalize_path("").has_value());
  // Cut at the NUL the text would name the existing file; it must not.
  EXPECT_FALSE(canonicalize_path(std::string((folder.path() / "a.txt").native()) + std::string("\0.bak", 5)).has_value());
}

}  // namespace
}  // namespace tessarune
