/*
 * Checks the reading of a whole text file on request, from the path to the content, size, digest
 * and modification time. `check_readable_file` gets the requested path and the allowed roots, and
 * either answers a `FileReadResult` or one refusal text. The fixture's `read` fixes a single root,
 * `work`, with `outside` beside it for links and paths that cross the border. Files are real,
 * since links, a pipe, sizes and bytes decide the outcome.
 */
#include "mutation/read_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/sha256.h"
#include "support/scoped_env.h"
#include "support/read_case.h"
#include "support/temp_folder.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

class ReadFileTest : public ::testing::Test {
 protected:
  // `temp` must be declared before the two paths, because its `make_dir` is called to initialise
  // them.
  ReadFileTest() : work(temp.make_dir("work")), outside(temp.make_dir("outside")) {}
  std::string at(const std::string& relative) const { return (work / relative).string(); }
  Result<FileReadResult> read(const std::string& requested) const {
    return check_readable_file(requested, {work.string()});
  }

  TempFolder temp;
  fs::path work;
  fs::path outside;
};

TEST_F(ReadFileTest, AnswersTheWholeTextWithItsDigest) {
  test::write_text(work / "notes.md", "# Notes\n\xc3\xa9t\xc3\xa9\n");
  Result<FileReadResult> result = read(at("notes.md"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->path, (work / "notes.md").string());
  EXPECT_EQ(result->content, "# Notes\n\xc3\xa9t\xc3\xa9\n");
  // Counts bytes, not characters: 8 for the heading line, 2 for each accented letter, 1 for the
  // `t` and 1 for the line end make 14.
  EXPECT_EQ(result->bytes, 14u);
  EXPECT_EQ(result->sha256, sha256_hex("# Notes\n\xc3\xa9t\xc3\xa9\n"));
  ASSERT_TRUE(result->modified_at);
  struct stat status {};
  ASSERT_EQ(::stat((work / "notes.md").c_str(), &status), 0);
  // The time is in whole seconds since the epoch; the fraction kept by the file system is dropped.
  EXPECT_EQ(*result->modified_at, static_cast<std::uint64_t>(status.st_mtim.tv_sec));

  // An empty file is a valid text file, with a digest like any other.
  temp.make_file("work/empty.txt");
  Result<FileReadResult> empty = read(at("empty.txt"));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->content, "");
  EXPECT_EQ(empty->bytes, 0u);
  EXPECT_EQ(empty->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(ReadFileTest, RefusesWithTheTextOfEachStep) {
  test::write_text(work / "limit.txt", std::string(1'000'000, 'a'));
  test::write_text(work / "over.txt", std::string(1'000'001, 'a'));
  test::write_text(work / "nul.txt", std::string("a\0b", 3));
  test::write_text(work / "latin1.txt", "caf\xe9");
  test::write_text(work / ".env", "TOKEN=1");
  test::write_text(work / "README", "read me");
  test::write_text(work / "tool.exe", "MZ");
  test::write_text(outside / "secret.txt", "secret");
  // Its path begins with the same letters as the root, which catches a check that compares text
  // without regard to the separator.
  test::write_text(temp.path() / "workshop.txt", "beside the root");
  temp.make_dir("work/folder.txt");
  // The two links cross the border in opposite directions. What counts is the target: the one
  // leading out is refused, the one leading in is read.
  fs::create_symlink(outside / "secret.txt", work / "leak.txt");
  fs::create_symlink(work / "limit.txt", outside / "into-work.txt");
  // An ordinary open of a pipe for reading waits for a writer, and there is none here, so the
  // refusal must come without such a wait.
  ASSERT_EQ(::mkfifo((work / "pipe.txt").c_str(), 0600), 0);

  struct Case {
    std::string requested;
    std::string error;  // empty: read
  };
  // Dots are not removed on paper: `sub/../limit.txt` fails because `sub` does not exist, even
  // though `limit.txt` does. The path with a NUL must be refused as a whole; cut at that byte it
  // would name the readable `limit.txt`. An unlisted extension yields a reason code, while the
  // other refusals are sentences.
  const Case cases[] = {
      {at("limit.txt"), ""},
      {(outside / "into-work.txt").string(), ""},
      {at("sub/../limit.txt"), "File does not exist or cannot be resolved"},
      {at("over.txt"), "File exceeds the 1 MB Phase 1 limit"},
      {at("nul.txt"), "Binary/NUL-containing files are blocked"},
      {at("latin1.txt"), "Only UTF-8 text files are supported"},
      {at(".env"), "Sensitive file type is blocked by policy"},
      {at("README"), "Extensionless files are blocked in Phase 1"},
      {at("tool.exe"), "unsupported_extension_exe"},
      {at("folder.txt"), "Requested path is not a regular file"},
      {at("pipe.txt"), "Requested path is not a regular file"},
      {at("missing.txt"), "File does not exist or cannot be resolved"},
      {"", "File does not exist or cannot be resolved"},
      {at("limit.txt") + std::string("\0.exe", 5), "File does not exist or cannot be resolved"},
      {(outside / "secret.txt").string(), "Path is outside Allowed Roots"},
      {at("leak.txt"), "Path is outside Allowed Roots"},
      {(temp.path() / "workshop.txt").string(), "Path is outside Allowed Roots"},
  };
  for (const Case& c : cases) {
    Result<FileReadResult> result = read(c.requested);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.requested << ": " << result.error();
    } else {
      EXPECT_EQ(read_outcome(result), c.error) << c.requested;
    }
  }
  // An empty list and a list whose only root is gone give different texts: the first lacks
  // configuration, the second just has nothing that contains the path.
  EXPECT_EQ(check_readable_file(at("limit.txt"), {}).error(), "No Allowed Roots are configured");
  EXPECT_EQ(check_readable_file(at("limit.txt"), {(temp.path() / "gone").string()}).error(),
            "Path is outside Allowed Roots");
}

TEST_F(ReadFileTest, TheProductFoldersAreSensitiveWhateverTheRoots) {
  // The configuration folder is placed inside the allowed root on purpose, so the roots cannot be
  // what refuses these files. Both refused files have accepted names too, which leaves their
  // location as the ground.
  fs::path config = temp.make_dir("work/.config");
  test::ScopedEnv env({{"XDG_CONFIG_HOME", config.string()}, {"GH_CONFIG_DIR", std::nullopt}});
  test::write_text(config / "tessarune" / "notes.md", "kept by the program");
  test::write_text(config / "gh" / "hosts.yml", "oauth_token: x");
  test::write_text(config / "other" / "notes.md", "the user's");
  EXPECT_EQ(read(at(".config/tessarune/notes.md")).error(), "Sensitive file type is blocked by policy");
  EXPECT_EQ(read(at(".config/gh/hosts.yml")).error(), "Sensitive file type is blocked by policy");
  // Only the folders of the program and of `gh` are closed; a neighbour in the same configuration
  // folder stays readable.
  EXPECT_TRUE(read(at(".config/other/notes.md")));
}

}  // namespace
}  // namespace tessarune
