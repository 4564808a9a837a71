/*
 * Exercises whole-file replacement and create-without-replace against a real scratch folder. A
 * write passes through a fixed path: the content goes to a temporary file beside the target, the
 * guard's before_rename runs and may refuse, the rename puts the content in place, then
 * after_rename runs. The tests use those hooks to look at the folder in the middle of a write, and
 * list it afterwards to show that no temporary file stays behind.
 */
#include "mutation/file_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using test::entry_names;
using test::read_text;
using test::ScratchDir;
using test::write_text;

TEST(FileWrite, ReplacesWholeAndKeepsTheMode) {
  ScratchDir dir;
  write_text(dir / "run.sh", "old");
  fs::permissions(dir / "run.sh", fs::perms(0755));
  ASSERT_TRUE(write_file_atomic(dir / "run.sh", "new"));
  EXPECT_EQ(read_text(dir / "run.sh"), "new");
  EXPECT_EQ(fs::status(dir / "run.sh").permissions() & fs::perms::all, fs::perms(0755)) << "a script stays executable";
  ASSERT_TRUE(write_file_atomic(dir / "fresh.md", "made"));
  EXPECT_EQ(read_text(dir / "fresh.md"), "made");
  EXPECT_EQ(entry_names(dir.path()), (std::vector<std::string>{"fresh.md", "run.sh"})) << "no temporary file left";
}

TEST(FileWrite, RefusalsLeaveNothingBehind) {
  ScratchDir dir;
  struct Case {
    fs::path target;
    std::string error;
  };
  // A bare file name has an empty parent path and is refused too, rather than being written to the
  // current folder.
  const Case cases[] = {
      {"/", "Target path has no parent directory"},
      {"", "Target path has no parent directory"},
      {dir / "missing" / "x.md", "Parent directory does not exist"},
      {"bare.md", "Parent directory does not exist"},
  };
  for (const Case& c : cases) {
    Result<void> written = write_file_atomic(c.target, "x");
    ASSERT_FALSE(written) << c.target;
    EXPECT_EQ(written.error(), c.error) << c.target;
  }
  // A folder at the target passes the parent check, so the failure comes from a later step and its
  // message carries the target path. The text after the colon is left open.
  fs::create_directories(dir / "folder.md");
  Result<void> onto_folder = write_file_atomic(dir / "folder.md", "x");
  ASSERT_FALSE(onto_folder);
  EXPECT_TRUE(onto_folder.error().starts_with("Failed atomic write to " + (dir / "folder.md").string() + ": "))
      << onto_folder.error();
  EXPECT_EQ(entry_names(dir.path()), (std::vector<std::string>{"folder.md"}));
}

TEST(FileWrite, TheGuardRunsAroundTheRename) {
  ScratchDir dir;
  write_text(dir / "a.md", "old");
  std::string seen_before;
  bool after = false;
  WriteGuard refusing;
  refusing.before_rename = [&]() -> Result<void> {
    seen_before = read_text(dir / "a.md");
    // Each matching name appends once, so "old +temp" also proves that exactly one temporary file
    // exists at this moment.
    for (const std::string& name : entry_names(dir.path()))
      if (name.starts_with(".a.md.") && name.ends_with(".tmp")) seen_before += " +temp";
    return fail("MUTATION_CANCELLED_BEFORE_COMMIT: Operation was cancelled before the mutation commit boundary");
  };
  refusing.after_rename = [&] { after = true; };
  EXPECT_EQ(write_file_atomic(dir / "a.md", "new", refusing).error(),
            "MUTATION_CANCELLED_BEFORE_COMMIT: Operation was cancelled before the mutation commit boundary");
  EXPECT_EQ(seen_before, "old +temp") << "the new content waits in its temporary file";
  EXPECT_FALSE(after);
  EXPECT_EQ(read_text(dir / "a.md"), "old");
  EXPECT_EQ(entry_names(dir.path()), (std::vector<std::string>{"a.md"}));

  WriteGuard passing;
  passing.before_rename = []() -> Result<void> { return {}; };
  // Reading the target inside the hook ties the flag to the order: it turns true if "new" is
  // already in place when the hook runs.
  passing.after_rename = [&] { after = read_text(dir / "a.md") == "new"; };
  ASSERT_TRUE(write_file_atomic(dir / "a.md", "new", passing));
  EXPECT_TRUE(after);
}

TEST(FileWrite, ANameThatIsNoTextGivesTheTemporaryFileAPlainName) {
  ScratchDir dir;
  const fs::path target = dir / "bad\xff.md";
  WriteGuard guard;
  std::vector<std::string> during;
  guard.before_rename = [&]() -> Result<void> {
    during = entry_names(dir.path());
    return {};
  };
  ASSERT_TRUE(write_file_atomic(target, "x", guard));
  ASSERT_EQ(during.size(), 1u);
  // The size is ".file." with 6 characters, an id of 32 and ".tmp" with 4, 42 in all.
  EXPECT_TRUE(during[0].starts_with(".file.") && during[0].ends_with(".tmp") && during[0].size() == 6 + 32 + 4)
      << during[0];
}

TEST(FileWrite, AGivenIdNamesTheTemporaryFile) {
  ScratchDir dir;
  const std::string id(32, 'e');
  std::vector<std::string> during;
  WriteGuard guard;
  guard.temp_id = id;
  guard.before_rename = [&]() -> Result<void> {
    during = entry_names(dir.path());
    return {};
  };
  ASSERT_TRUE(create_new_file(dir / "a.md", "x", guard));
  EXPECT_EQ(during, std::vector<std::string>{".a.md." + id + ".tmp"});
  EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"a.md"});
  EXPECT_EQ(temporary_file_name("bad\xff.md", id), ".file." + id + ".tmp");
}

TEST(FileWrite, CreateNeverReplaces) {
  ScratchDir dir;
  write_text(dir / "there.md", "mine");
  fs::create_directories(dir / "folder.md");
  fs::create_symlink(dir / "there.md", dir / "link.md");
  fs::create_symlink(dir / "nowhere.md", dir / "dangling.md");
  // A link counts as existing even when it points nowhere. A check that follows links would report
  // dangling.md as free.
  for (const char* name : {"there.md", "folder.md", "link.md", "dangling.md"}) {
    Result<void> created = create_new_file(dir / name, "x");
    ASSERT_FALSE(created) << name;
    EXPECT_EQ(created.error(), kFileAlreadyExists) << name;
  }
  EXPECT_EQ(read_text(dir / "there.md"), "mine");
  EXPECT_FALSE(fs::exists(dir / "nowhere.md"));

  // A file that appears between the check and the rename is kept.
  WriteGuard racing;
  // late.md is absent when the call starts and appears once the temporary file is ready. A plain
  // POSIX rename would overwrite it, so the last step itself has to refuse an existing name.
  racing.before_rename = [&]() -> Result<void> {
    write_text(dir / "late.md", "theirs");
    return {};
  };
  EXPECT_EQ(create_new_file(dir / "late.md", "ours", racing).error(), kFileAlreadyExists);
  EXPECT_EQ(read_text(dir / "late.md"), "theirs");
  EXPECT_EQ(entry_names(dir.path()), (std::vector<std::string>{"dangling.md", "folder.md", "late.md", "link.md", "there.md"}));
}

}  // namespace
}  // namespace tessarune
