/*
 * Covers listing a folder and describing a single path, both limited to a set of allowed roots. A
 * request is resolved to its canonical path first, and that resolved path decides whether it lies
 * inside a root, so links can lead in as well as out. The two differ on links: a listing describes
 * a link as itself, while a stat follows it to its target. Sorting is also tested alone, on
 * entries built by hand.
 */
#include "mutation/list_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "mutation/stat_file.h"
#include "support/scoped_env.h"
#include "support/read_case.h"
#include "support/temp_folder.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

std::vector<std::string> listing_names(const DirectoryListing& listing) {
  std::vector<std::string> names;
  for (const DirectoryEntry& entry : listing.entries) names.push_back(entry.name);
  return names;
}

// The reference points into the listing, which must outlive it. An absent name throws, which fails
// the test at once instead of comparing against a made-up entry.
const DirectoryEntry& listing_entry(const DirectoryListing& listing, const std::string& name) {
  for (const DirectoryEntry& entry : listing.entries)
    if (entry.name == name) return entry;
  throw std::runtime_error("no entry " + name);
}

class ListDirectoryTest : public ::testing::Test {
 protected:
  ListDirectoryTest() : work(temp.make_dir("work")), outside(temp.make_dir("outside")) {}
  // The work folder is the one allowed root, so its sibling folders are out of bounds unless a
  // test passes roots of its own.
  Result<DirectoryListing> list(const fs::path& folder, std::optional<std::uint64_t> limit = std::nullopt) const {
    return execute_list_directory(folder.string(), limit, {work.string()});
  }

  // Must stay the first member: members are constructed in the order they are declared, and both
  // paths below are made by calls on it.
  TempFolder temp;
  fs::path work;
  fs::path outside;
};

TEST_F(ListDirectoryTest, DescribesEachEntryFromTheListingAndSortsFoldersFirst) {
  fs::path folder = temp.make_dir("work/folder");
  test::write_text(folder / "B.txt", "bee");
  test::write_text(folder / "a.txt", "a");
  test::write_text(folder / ".env", "TOKEN=1");
  test::write_text(folder / "report.PDF", "%PDF");
  temp.make_dir("work/folder/Zeta");
  temp.make_dir("work/folder/alpha");
  temp.make_dir("work/folder/alphabet");
  fs::create_directory_symlink(outside, folder / "escape");
  test::write_text(outside / "secret.txt", "secret");
  // The byte is no valid UTF-8. The entry is still listed, with the replacement character U+FFFD
  // in the byte's place.
  test::write_text(folder / std::string("caf\xe9.txt"), "latin-1 name");

  Result<DirectoryListing> listing = list(folder);
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->path, folder.string());
  EXPECT_FALSE(listing->truncated);
  // Folders come first, then everything else by name without regard to case, which is why "Zeta"
  // follows "alphabet" and "B.txt" stands between "a.txt" and "caf". The link to a folder sorts
  // among the files.
  EXPECT_EQ(listing_names(*listing), (std::vector<std::string>{"alpha", "alphabet", "Zeta", ".env", "a.txt", "B.txt",
                                                           "caf\xef\xbf\xbd.txt", "escape", "report.PDF"}));

  const DirectoryEntry& bee = listing_entry(*listing, "B.txt");
  EXPECT_EQ(bee.type, "file");
  EXPECT_EQ(bee.size, 3u);
  EXPECT_EQ(bee.extension, "txt");
  EXPECT_TRUE(bee.modified_at);
  EXPECT_TRUE(bee.readable);
  EXPECT_FALSE(bee.blocked_reason);

  const DirectoryEntry& env = listing_entry(*listing, ".env");
  EXPECT_FALSE(env.readable);
  EXPECT_EQ(env.blocked_reason, "sensitive_file_policy");
  // A leading dot starts a hidden name and not an extension, so ".env" has none.
  EXPECT_EQ(env.extension, std::nullopt);

  const DirectoryEntry& pdf = listing_entry(*listing, "report.PDF");
  EXPECT_EQ(pdf.extension, "pdf");
  EXPECT_FALSE(pdf.readable);
  EXPECT_EQ(pdf.blocked_reason, "unsupported_extension_pdf");

  // A link is described as itself and not followed.
  const DirectoryEntry& link = listing_entry(*listing, "escape");
  EXPECT_EQ(link.type, "symlink");
  EXPECT_TRUE(link.readable);
  EXPECT_FALSE(link.blocked_reason);
  // The size of a symbolic link is the length of the path it stores, which shows that the link was
  // not followed.
  EXPECT_EQ(link.size, outside.string().size());

  const DirectoryEntry& zeta = listing_entry(*listing, "Zeta");
  EXPECT_EQ(zeta.type, "directory");
  EXPECT_TRUE(zeta.readable);
  EXPECT_TRUE(zeta.size);
}

TEST_F(ListDirectoryTest, TheLimitIsTestedAfterEachEntry) {
  fs::path three = temp.make_dir("work/three");
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) temp.make_file("work/three/" + std::string(name));
  struct Case {
    std::optional<std::uint64_t> limit;
    std::size_t entries;
    bool truncated;
  };
  // The entry is added before the count is compared. A limit of 0 therefore still yields one
  // entry, and a limit of 3 reports truncation although all three files are present. A limit of 4
  // is never reached.
  for (const Case& c : {Case{3, 3, true}, Case{4, 3, false}, Case{0, 1, true}, Case{1, 1, true}}) {
    Result<DirectoryListing> listing = list(three, c.limit);
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ(listing->entries.size(), c.entries) << *c.limit;
    EXPECT_EQ(listing->truncated, c.truncated) << *c.limit;
  }

  fs::path many = temp.make_dir("work/many");
  // Ten files more than the ceiling of 500, so a request for 1000 is cut to 500. Without a limit
  // the answer stops at 200.
  for (int i = 0; i < 510; ++i) temp.make_file("work/many/f" + std::to_string(i) + ".txt");
  EXPECT_EQ(list(many, 1000)->entries.size(), 500u);
  EXPECT_EQ(list(many)->entries.size(), 200u);
  EXPECT_TRUE(list(many)->truncated);
  // A truncated listing holds distinct entries, sorted.
  std::vector<std::string> names = listing_names(*list(many, 300));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 300u);
  // A plain comparison is enough here, since these names have no upper-case letters and case
  // folding leaves them unchanged.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST_F(ListDirectoryTest, RefusalsAndCanonicalAnswers) {
  fs::path folder = temp.make_dir("work/folder");
  test::write_text(work / "file.txt", "x");
  fs::create_directory_symlink(folder, work / "folder-link");
  fs::create_directory_symlink(outside, work / "escape");
  // The requested path lies outside the root but resolves to a folder inside it, so it is allowed
  // and answered with the resolved path.
  fs::create_directory_symlink(folder, outside / "into-work");
  fs::create_symlink(temp.path() / "nowhere", work / "dangling");
  // Its path begins with the same characters as the root "work". It is refused below, so roots
  // have to be compared by whole path components and not as text prefixes.
  temp.make_dir("workshop");

  EXPECT_EQ(list(work / "folder-link")->path, folder.string());
  EXPECT_EQ(list(outside / "into-work")->path, folder.string());
  EXPECT_EQ(list(work.string() + "/folder/")->path, folder.string());
  EXPECT_EQ(list(work)->path, work.string());

  struct Case {
    fs::path requested;
    std::string error;
  };
  const std::string outside_roots = "PATH_OUTSIDE_ALLOWED_ROOT: Path is outside Allowed Roots";
  const std::string not_found = "PATH_NOT_FOUND: Directory does not exist or cannot be resolved";
  // A dangling link gets the same answer as a missing folder, because neither can be resolved. The
  // links and ".." are judged by where they lead.
  const Case cases[] = {
      {work / "file.txt", "NOT_A_DIRECTORY: Requested path is not a directory"},
      {work / "missing", not_found},
      {work / "dangling", not_found},
      {"", not_found},
      {work / "escape", outside_roots},
      {outside, outside_roots},
      {work / "..", outside_roots},
      {temp.path() / "workshop", outside_roots},
  };
  for (const Case& c : cases) EXPECT_EQ(read_outcome(list(c.requested)), c.error) << c.requested;
  // An empty list of roots refuses everything instead of lifting the restriction.
  EXPECT_EQ(execute_list_directory(work.string(), std::nullopt, {}).error(), "No Allowed Roots are configured");
}

TEST_F(ListDirectoryTest, TheProductFoldersAreNeverListed) {
  fs::path config = temp.make_dir("work/.config");
  temp.make_file("work/.config/tessarune/config.json");
  // Places the product's own folder inside the allowed root, so the refusals below cannot come
  // from the root check alone.
  test::ScopedEnv env({{"XDG_CONFIG_HOME", config.string()}});
  EXPECT_EQ(list(config / "tessarune").error(), "PATH_OUTSIDE_ALLOWED_ROOT: Path is outside Allowed Roots");
  EXPECT_EQ(execute_stat_file((config / "tessarune" / "config.json").string(), {work.string()}).error(),
            "PATH_OUTSIDE_ALLOWED_ROOT: Path is outside Allowed Roots");
  // The folder holding them is listed; the product folder shows as a folder.
  Result<DirectoryListing> listing = list(config);
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing_names(*listing), std::vector<std::string>{"tessarune"});
}

TEST(SortDirectoryEntries, StableFoldersFirstThenCaseFoldedNames) {
  auto entry = [](std::string name, std::string type) {
    DirectoryEntry e;
    e.name = std::move(name);
    e.type = std::move(type);
    return e;
  };
  // "a.txt" and "A.TXT" are equal once case is folded, so their order in the result must be the
  // order given here. The symlink "a" sorts with the files, not with the folders.
  std::vector<DirectoryEntry> entries = {entry("B.txt", "file"),      entry("a.txt", "file"),
                                         entry("Zeta", "directory"),  entry("alpha", "directory"),
                                         entry("link", "symlink"),    entry("A.TXT", "file"),
                                         entry("ab", "file"),         entry("a", "symlink")};
  sort_directory_entries(entries);
  std::vector<std::string> names;
  for (const DirectoryEntry& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Zeta", "a", "a.txt", "A.TXT", "ab", "B.txt", "link"}));
}

TEST(StatFile, DescribesOnePathCanonically) {
  TempFolder temp;
  fs::path work = temp.make_dir("work");
  fs::path outside = temp.make_dir("outside");
  test::write_text(work / "main.RS", "fn main() {}");
  test::write_text(work / ".env", "TOKEN=1");
  fs::create_symlink(work / "main.RS", work / "main-link");
  fs::create_directory_symlink(outside, work / "escape");
  // The trailing slash checks that a root written this way still matches the paths below it.
  const std::vector<std::string> roots = {work.string() + "/"};

  Result<FileStat> file = execute_stat_file((work / "main-link").string(), roots);
  ASSERT_TRUE(file) << file.error();
  // The request named the link, but the path, size and extension are those of the file behind it.
  // The 12 bytes are the text "fn main() {}", and "RS" is reported in lower case.
  EXPECT_EQ(file->path, (work / "main.RS").string());
  EXPECT_EQ(file->type, "file");
  EXPECT_EQ(file->size, 12u);
  EXPECT_EQ(file->extension, "rs");
  EXPECT_TRUE(file->modified_at);
  EXPECT_TRUE(file->readable);
  EXPECT_FALSE(file->blocked_reason);

  Result<FileStat> folder = execute_stat_file(work.string() + "/", roots);
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->path, work.string());
  EXPECT_EQ(folder->type, "directory");
  // A stat gives no size for a folder, unlike a listing, where a folder's entry has one.
  EXPECT_FALSE(folder->size);
  EXPECT_TRUE(folder->readable);

  Result<FileStat> env = execute_stat_file((work / ".env").string(), roots);
  ASSERT_TRUE(env);
  EXPECT_FALSE(env->readable);
  EXPECT_EQ(env->blocked_reason, "sensitive_file_policy");

  EXPECT_EQ(execute_stat_file((work / "missing").string(), roots).error(),
            "NOT_FOUND: Path does not exist or cannot be resolved");
  // The link itself lies inside the root, but its target does not, and the target decides.
  EXPECT_EQ(execute_stat_file((work / "escape").string(), roots).error(),
            "PATH_OUTSIDE_ALLOWED_ROOT: Path is outside Allowed Roots");
  EXPECT_EQ(execute_stat_file(outside.string(), roots).error(),
            "PATH_OUTSIDE_ALLOWED_ROOT: Path is outside Allowed Roots");
  EXPECT_EQ(execute_stat_file(work.string(), {}).error(), "No Allowed Roots are configured");
}

}  // namespace
}  // namespace tessarune
