/*
 * Runs file searches over scratch folders and checks which entries match, how each is described
 * and where a search stops. The fixture makes two sibling folders, and its search helper passes
 * only the first as an Allowed Root, so the second serves as the place a search must not reach.
 * Tests build a tree under the first folder, search it, and compare relative paths, the count of
 * scanned entries and the truncated flag. That flag is raised by the match limit, the entry limit
 * and the depth bound alike.
 */
#include "mutation/search_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Sorted, because the order in which a folder lists its entries is not fixed; expected lists have
// to be written in byte order, with capitals before small letters.
std::vector<std::string> match_paths(const SearchResult& result) {
  std::vector<std::string> paths;
  for (const SearchMatch& match : result.matches) paths.push_back(match.relative_path);
  std::ranges::sort(paths);
  return paths;
}

class SearchFilesTest : public ::testing::Test {
 protected:
  SearchFilesTest() : work(temp.make_dir("work")), outside(temp.make_dir("outside")) {}
  Result<SearchResult> search(const fs::path& root, const std::string& query,
                              std::optional<std::uint64_t> limit = std::nullopt) const {
    // The Allowed Root stays the work folder whatever root is searched, so a root elsewhere tests
    // the refusal. Without a limit the default of 50 matches applies.
    return execute_search_files(root.string(), query, limit, {work.string()});
  }
  void make_files(const std::vector<std::string>& names) const {
    for (const std::string& name : names) temp.make_file("work/" + name);
  }

  // Must stay the first member: work and outside are made from it in the initializer list, and
  // members are initialized in the order of their declaration.
  TempFolder temp;
  fs::path work;
  fs::path outside;
};

TEST_F(SearchFilesTest, MatchesBySubstringOrWildcardIgnoringAsciiCase) {
  // Ten files in two folders, src and docs, make the 12 entries that each search below scans,
  // since folders count as entries too.
  make_files({"src/main.rs", "src/lib.rs", "src/main.rs.bak", "docs/domain.txt", "abc", "abbc", "ac", "README.md",
              "notes.MD", "thread.rs"});
  struct Case {
    std::string query;
    std::vector<std::string> found;
  };
  // A plain query matches anywhere in the entry's own name, not in its path: "SRC" finds the
  // folder but none of the files in it. A wildcard has to cover the whole name, so "*.RS" passes
  // over src/main.rs.bak, and "a?c" takes exactly one character between, which rules out "ac" and
  // "abbc".
  const Case cases[] = {
      {"main", {"docs/domain.txt", "src/main.rs", "src/main.rs.bak"}},
      {"*.RS", {"src/lib.rs", "src/main.rs", "thread.rs"}},
      {"a?c", {"abc"}},
      {"*.MD", {"README.md", "notes.MD"}},
      {"read", {"README.md", "thread.rs"}},
      {"SRC", {"src"}},
  };
  for (const Case& c : cases) {
    Result<SearchResult> result = search(work, c.query);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(match_paths(*result), c.found) << c.query;
    EXPECT_EQ(result->query, c.query);
    EXPECT_FALSE(result->truncated);
    EXPECT_EQ(result->scanned_count, 12u);
  }
  EXPECT_EQ(search(work, "*")->matches.size(), 12u);
  EXPECT_EQ(search(work, "")->matches.size(), 12u);
}

TEST_F(SearchFilesTest, DescribesEachMatch) {
  // The text is 12 bytes long, the size expected for this file further down.
  test::write_text(work / "src" / "main.rs", "fn main() {}");
  test::write_text(work / "src" / ".env", "TOKEN=1");
  // One link leads out of the Allowed Root and the other, src-link, to a folder within it, so both
  // kinds are covered.
  fs::create_directory_symlink(outside, work / "src" / "escape");
  test::write_text(outside / "main-outside.rs", "");
  fs::create_directory_symlink(work / "src", work / "src-link");

  Result<SearchResult> result = search(work, "");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->root, work.string());
  auto match = [&](const std::string& relative) {
    auto found = std::ranges::find(result->matches, relative, &SearchMatch::relative_path);
    // Throwing makes a missing entry fail the test by name instead of dereferencing the end
    // iterator.
    if (found == result->matches.end()) throw std::runtime_error("no match " + relative);
    return *found;
  };
  // Neither link is entered: what lies behind them is not reported.
  EXPECT_EQ(match_paths(*result),
            (std::vector<std::string>{"src", "src-link", "src/.env", "src/escape", "src/main.rs"}));
  EXPECT_EQ(match("src").type, "directory");
  EXPECT_FALSE(match("src").size);
  EXPECT_EQ(match("src/main.rs").path, (work / "src" / "main.rs").string());
  EXPECT_EQ(match("src/main.rs").type, "file");
  EXPECT_EQ(match("src/main.rs").size, 12u);
  EXPECT_TRUE(match("src/main.rs").readable);
  // An entry that may not be read is still listed, with readable set to false.
  EXPECT_FALSE(match("src/.env").readable);
  // A link is reported as a file without a size, even when it points to a folder.
  EXPECT_EQ(match("src/escape").type, "file");
  EXPECT_FALSE(match("src/escape").size);
  EXPECT_TRUE(match("src/escape").readable);
  EXPECT_EQ(match("src-link").type, "file");

  // The matches come breadth first: the root's entries before those of its folders.
  Result<SearchResult> ordered = search(work, "");
  // The number of slashes gives the depth: 0 for "src", 1 for "src/main.rs". If these numbers
  // never fall along the list, no deeper entry came before a shallower one.
  auto depth = [](const SearchMatch& m) { return std::ranges::count(m.relative_path, '/'); };
  EXPECT_TRUE(std::ranges::is_sorted(ordered->matches, {}, depth));
}

TEST_F(SearchFilesTest, SkippedFoldersAreReportedButNotEntered) {
  // Folder names are compared without regard to case, hence Node_Modules, and as a whole, so the
  // file build.rs is an ordinary entry.
  make_files({"node_modules/pkg/index.js", "Node_Modules/other.js", ".git/config", "build/out.txt", "src/build.rs"});
  Result<SearchResult> result = search(work, "");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(match_paths(*result),
            (std::vector<std::string>{".git", "Node_Modules", "build", "node_modules", "src", "src/build.rs"}));
  EXPECT_EQ(match_paths(*search(work, "node_modules")), (std::vector<std::string>{"Node_Modules", "node_modules"}));
}

TEST_F(SearchFilesTest, DepthBoundReadsTenLevelsAndStopsAtTheEleventh) {
  // The path becomes work/d1/d2 and so on down to d10. Reading d10 still lists target-file.txt and
  // d11, but d11 is not opened, which sets truncated. The scan therefore counts the ten folders d1
  // to d10 plus those two entries, 12 in all.
  std::string deep = "work";
  for (int level = 1; level <= 10; ++level) deep += "/d" + std::to_string(level);
  temp.make_file(deep + "/target-file.txt");
  temp.make_dir(deep + "/d11");
  temp.make_file(deep + "/d11/too-deep.txt");
  Result<SearchResult> result = search(work, "");
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->truncated);
  std::vector<std::string> found = match_paths(*result);
  EXPECT_TRUE(std::ranges::any_of(found, [](const std::string& p) { return p.ends_with("d10/target-file.txt"); }));
  EXPECT_TRUE(std::ranges::any_of(found, [](const std::string& p) { return p.ends_with("d10/d11"); }));
  EXPECT_FALSE(std::ranges::any_of(found, [](const std::string& p) { return p.ends_with("too-deep.txt"); }));
  EXPECT_EQ(result->scanned_count, 12u);
}

TEST_F(SearchFilesTest, EntryAndMatchBounds) {
  std::vector<std::string> names;
  // Sixty matching files lie above the default limit of 50 and below the maximum of 200, so the
  // limit alone decides how many come back.
  for (int i = 0; i < 60; ++i) names.push_back("m/match" + std::to_string(i) + ".txt");
  make_files(names);
  Result<SearchResult> capped = search(work / "m", "match");
  EXPECT_EQ(capped->matches.size(), 50u);
  EXPECT_TRUE(capped->truncated);
  EXPECT_EQ(search(work / "m", "match", 500)->matches.size(), 60u);
  EXPECT_FALSE(search(work / "m", "match", 500)->truncated);
  // A limit of 0 is raised to 1 rather than meaning no matches or no limit.
  EXPECT_EQ(search(work / "m", "match", 0)->matches.size(), 1u);
  EXPECT_TRUE(search(work / "m", "match", 0)->truncated);
  // Reaching the limit sets truncated even if nothing was left to find: 60 matches under a limit
  // of 60 count as cut short, and so do exactly 50 under the default below.
  EXPECT_EQ(search(work / "m", "match", 60)->matches.size(), 60u);
  EXPECT_TRUE(search(work / "m", "match", 60)->truncated);

  std::vector<std::string> fifty;
  for (int i = 0; i < 50; ++i) fifty.push_back("fifty/f" + std::to_string(i) + ".txt");
  make_files(fifty);
  Result<SearchResult> exact = search(work / "fifty", "");
  EXPECT_EQ(exact->matches.size(), 50u);
  EXPECT_TRUE(exact->truncated);

  // Six folders of 900 files are 5406 entries with the folders counted, enough to pass the bound
  // of 5000 scanned entries even when nothing matches.
  std::vector<std::string> many;
  for (int folder = 0; folder < 6; ++folder)
    for (int i = 0; i < 900; ++i) many.push_back("big/d" + std::to_string(folder) + "/f" + std::to_string(i) + ".txt");
  make_files(many);
  Result<SearchResult> big = search(work / "big", "no-such-name");
  EXPECT_EQ(big->scanned_count, 5000u);
  EXPECT_TRUE(big->truncated);
  EXPECT_TRUE(big->matches.empty());
  // A limit above 200 counts as 200.
  Result<SearchResult> wide = search(work / "big", ".txt", 500);
  EXPECT_EQ(wide->matches.size(), 200u);
  EXPECT_TRUE(wide->truncated);
}

TEST_F(SearchFilesTest, RootsAndRefusals) {
  make_files({"file.txt"});
  // A file as root is not an error; the search succeeds with nothing scanned.
  Result<SearchResult> on_file = search(work / "file.txt", "");
  ASSERT_TRUE(on_file) << on_file.error();
  EXPECT_TRUE(on_file->matches.empty());
  EXPECT_EQ(on_file->scanned_count, 0u);
  EXPECT_FALSE(on_file->truncated);

  // Roots are resolved before they are compared with the Allowed Roots. A link inside work that
  // leads out is refused, while a link outside that leads to work is accepted and reported under
  // its real path.
  fs::create_directory_symlink(outside, work / "escape");
  fs::create_directory_symlink(work, outside / "into-work");
  EXPECT_EQ(search(outside / "into-work", "file")->root, work.string());
  EXPECT_EQ(search(work / "missing", "").error(), "PATH_NOT_FOUND: Search root does not exist or cannot be resolved");
  EXPECT_EQ(search(work / "escape", "").error(), "PATH_OUTSIDE_ALLOWED_ROOT: Search root is outside Allowed Roots");
  EXPECT_EQ(search(outside, "").error(), "PATH_OUTSIDE_ALLOWED_ROOT: Search root is outside Allowed Roots");
  // An empty list of Allowed Roots permits nothing and has its own error, without a code in front.
  EXPECT_EQ(execute_search_files(work.string(), "", std::nullopt, {}).error(), "No Allowed Roots are configured");
}

TEST_F(SearchFilesTest, NeverEntersTheProductFolders) {
  fs::path config = temp.make_dir("work/.config");
  make_files({".config/tessarune/history/index.json", ".config/gh/hosts.yml", ".config/other/index.json"});
  // With the configuration home moved into the searched tree, the product's own folder lies under
  // an Allowed Root and has to be kept out by a separate rule. The sibling folder "other" is still
  // searched, and naming the product folder as the root is refused as well.
  test::ScopedEnv env({{"XDG_CONFIG_HOME", config.string()}, {"GH_CONFIG_DIR", std::nullopt}});
  EXPECT_EQ(match_paths(*search(work, "index")), std::vector<std::string>{".config/other/index.json"});
  EXPECT_EQ(search(config / "tessarune", "").error(),
            "PATH_OUTSIDE_ALLOWED_ROOT: Search root is outside Allowed Roots");
}

}  // namespace
}  // namespace tessarune
