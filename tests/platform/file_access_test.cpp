// Canonical paths, reading regular files only, and atomic replacement of a file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/atomic_file.h"
#include "platform/canonical_path.h"
#include "platform/regular_file.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::ScopedFileSizeLimit;
using test::ScratchDir;
using test::write_text;

TEST(RegularFile, ReadsOnlyRegularFilesAndNeverBlocks) {
  ScratchDir dir;
  write_text(dir / "file", "content");
  fs::create_directory(dir / "folder");
  // The same link is read under both policies below, so the two "link" rows differ only in the
  // policy: follow yields the content behind it, refuse yields an error although the target is a
  // regular file.
  fs::create_symlink(dir / "file", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // no writer: a blocking open would hang
  struct Case {
    const char* name;
    LinkPolicy links;
    std::string outcome;
  };
  const Case cases[] = {
      {"file", LinkPolicy::refuse, "content"},
      {"link", LinkPolicy::follow, "content"},
      {"link", LinkPolicy::refuse, "Not a regular file"},
      {"folder", LinkPolicy::follow, "Not a regular file"},
      {"fifo", LinkPolicy::follow, "Not a regular file"},
      {"missing", LinkPolicy::follow, "No such file or directory"},
  };
  for (const Case& c : cases) {
    auto read = read_regular_file(dir / c.name, c.links);
    // One outcome column serves both results: the content when the read succeeds, the error text
    // when it fails.
    EXPECT_EQ(read ? *read : read.error(), c.outcome) << c.name;
  }
}

TEST(AtomicFile, ReplacesTheFileWholeAndKeepsItsMode) {
  ScratchDir dir;
  write_text(dir / "target", "old content");
  ::chmod((dir / "target").c_str(), 0600);
  auto written = write_file_atomically(dir / "target", dir / ".target.tmp", "new", TempOnFailure::remove);
  ASSERT_TRUE(written) << written.error().reason;
  EXPECT_EQ(read_text(dir / "target"), "new");
  EXPECT_FALSE(fs::exists(dir / ".target.tmp"));
  // perms::all is 07777, so the set-user-ID, set-group-ID and sticky bits must be clear as well.
  EXPECT_EQ(fs::status(dir / "target").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Neither a missing target nor empty content counts as a failure.
  ASSERT_TRUE(write_file_atomically(dir / "fresh", dir / ".fresh.tmp", "", TempOnFailure::remove));
  EXPECT_EQ(read_text(dir / "fresh"), "");
}

TEST(AtomicFile, AFailedStepLeavesTheTargetAsItWas) {
  ScratchDir dir;
  const std::string big(4096, 'x');
  struct Case {
    const char* name;
    AtomicWriteStep step;
    TempOnFailure on_failure;
    bool temp_left;
  };
  const Case cases[] = {
      {"temp already there", AtomicWriteStep::create_temp, TempOnFailure::remove, true},
      {"disk full", AtomicWriteStep::write_temp, TempOnFailure::remove, false},
      {"disk full, temp kept", AtomicWriteStep::write_temp, TempOnFailure::keep, true},
      {"target is a folder", AtomicWriteStep::rename, TempOnFailure::remove, false},
      {"target is a folder, temp kept", AtomicWriteStep::rename, TempOnFailure::keep, true},
  };
  for (const Case& c : cases) {
    // A previous row may have left a temporary file or a folder at the target, and either would
    // make this row fail at the wrong step. The folder is not empty, hence remove_all.
    fs::remove_all(dir / "target");
    fs::remove_all(dir / ".target.tmp");
    if (c.step == AtomicWriteStep::rename) {
      // This makes the target a folder with a file in it. A file cannot be renamed over a folder,
      // so everything up to the rename succeeds and the rename itself fails.
      write_text(dir / "target/inside", "kept");
    } else {
      write_text(dir / "target", "previous");
    }
    if (c.step == AtomicWriteStep::create_temp) write_text(dir / ".target.tmp", "someone else's");
    auto written = [&] {
      if (c.step != AtomicWriteStep::write_temp)
        return write_file_atomically(dir / "target", dir / ".target.tmp", big, c.on_failure);
      // The 4096 bytes of big do not fit under the limit of 1024, so the write stops partway. The
      // limit ends with the lambda, before the checks and before the next row writes its own
      // files.
      ScopedFileSizeLimit limit(1024);
      return write_file_atomically(dir / "target", dir / ".target.tmp", big, c.on_failure);
    }();
    ASSERT_FALSE(written) << c.name;
    EXPECT_EQ(written.error().step, c.step) << c.name;
    EXPECT_FALSE(written.error().reason.empty()) << c.name;
    if (c.step == AtomicWriteStep::rename) {
      EXPECT_EQ(read_text(dir / "target/inside"), "kept") << c.name;
    } else {
      EXPECT_EQ(read_text(dir / "target"), "previous") << c.name;
    }
    // A temporary file that was already there stays even under TempOnFailure::remove, because the
    // failed call did not create it.
    EXPECT_EQ(fs::exists(dir / ".target.tmp"), c.temp_left) << c.name;
    if (c.step == AtomicWriteStep::create_temp) {
      EXPECT_EQ(read_text(dir / ".target.tmp"), "someone else's") << "an existing file is never written through";
    }
  }
}

}  // namespace
}  // namespace tessarune
