// Folders opened name by name without following a link, confirmed by their
// descriptor, and the steps made inside them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/atomic_file.h"
#include "platform/checked_folder.h"
#include "support/temp_dir.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

TEST(CheckedFolder, OpensOnlyAFolderReachedWithoutAnyLink) {
  test::ScratchDir dir;
  fs::create_directories(dir / "a" / "b");
  test::write_text(dir / "a" / "file.txt", "x");
  fs::create_directory_symlink(dir / "a", dir / "link");
  struct Case {
    fs::path folder;
    int error;  // 0: opened
  };
  // The error tells the reasons apart. A link gives ELOOP whether it is the last name or one on
  // the way. A single dot and a trailing separator are accepted, but a parent step is refused even
  // where it leads to an existing folder. In the path with the NUL, the length of 4 keeps the
  // bytes behind it, so it cannot pass for the folder a.
  const Case cases[] = {
      {dir / "a" / "b", 0},
      {dir.path() / "a/./b/", 0},
      {"/", 0},
      {dir / "link", ELOOP},
      {dir / "link" / "b", ELOOP},
      {dir / "a" / "file.txt", ENOTDIR},
      {dir / "a" / "missing", ENOENT},
      {dir / "a" / "b" / ".." / "b", EINVAL},
      {dir.path().string() + std::string("/a\0b", 4), EINVAL},
      {"", ENOENT},
  };
  for (const Case& c : cases) {
    auto opened = open_checked_folder(c.folder);
    if (c.error == 0) {
      ASSERT_TRUE(opened) << c.folder << ": " << opened.error().message();
      // The path is kept as it was asked for, with its dot and trailing separator.
      EXPECT_EQ(opened->path(), c.folder);
    } else {
      ASSERT_FALSE(opened) << c.folder;
      EXPECT_EQ(opened.error().value(), c.error) << c.folder;
    }
  }
}

TEST(CheckedFolder, WorkStaysInTheOpenedFolderWhenItsPathIsSwappedForALink) {
  test::ScratchDir dir;
  fs::create_directories(dir / "inside" / "d");
  fs::create_directories(dir / "outside");
  fs::create_directory_symlink(dir / "outside", dir / "inside" / "l");
  auto folder = open_checked_folder(dir / "inside" / "d");
  ASSERT_TRUE(folder);
  // Exchanges the two names in one step, so d is now the link to outside and l the real folder.
  // The descriptor opened before still refers to the real folder, whatever its name.
  ASSERT_EQ(::renameat2(AT_FDCWD, (dir / "inside" / "d").c_str(), AT_FDCWD, (dir / "inside" / "l").c_str(),
                        RENAME_EXCHANGE),
            0);

  AtomicWriteOptions options;
  // The target is a descriptor and a bare name, so the path of d is not walked again and the link
  // there has no say.
  ASSERT_TRUE(write_file_atomically_in(folder->fd(), "new.md", ".new.md.tmp", "ours", options));
  // Opening a subfolder does not create it: the result is ENOENT until mkdirat has made it.
  auto made = open_checked_subfolder(*folder, "sub");
  EXPECT_EQ(made.error().value(), ENOENT);
  ASSERT_EQ(::mkdirat(folder->fd(), "sub", 0777), 0);
  EXPECT_TRUE(open_checked_subfolder(*folder, "sub"));
  EXPECT_TRUE(stat_in_folder(*folder, "new.md"));

  // The real folder now sits under the name l; the link under d.
  EXPECT_EQ(test::read_text(dir / "inside" / "l" / "new.md"), "ours");
  EXPECT_TRUE(fs::is_directory(dir / "inside" / "l" / "sub"));
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
  // Opened again by its path, it is the link now.
  EXPECT_EQ(open_checked_folder(dir / "inside" / "d").error().value(), ELOOP);
}

}  // namespace
}  // namespace tessarune
