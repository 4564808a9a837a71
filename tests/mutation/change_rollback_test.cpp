/*
 * Drives undo against real files and a real history. Each test makes changes through the mutation
 * helper, which records them, then alters the files or the records and asks for a rollback by
 * change id. The outcome depends on comparing what the file holds now with what the record says
 * the change left there. Refused rollbacks must leave the file's content as it was.
 */
#include "mutation/change_rollback.h"

#include <gtest/gtest.h>

#include "mutation/history_index.h"
#include "mutation/history_test_support.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// An empty list keeps protected locations from being the reason for a refusal in these tests.
const ProtectedLocations kNothingProtected({});

class ChangeRollback : public ::testing::Test, protected test::HistoryFolders {
 protected:
  std::string change(const std::string& tool, const std::string& name, const std::string& after) const {
    // A failed change is reported with EXPECT because ASSERT cannot be used in a function that
    // returns a value. The caller then gets an empty id.
    Result<ChangeRecord> changed = mutate(tool, name, after);
    EXPECT_TRUE(changed) << changed.error();
    return changed ? changed->change_id : std::string();
  }
  Result<std::string> undo(const std::string& id) const {
    return rollback_file_change(history, id, {files.string()}, kNothingProtected);
  }
};

TEST_F(ChangeRollback, PutsBackTheContentOrRemovesTheCreatedFile) {
  write_text(files / "a.md", "old");
  const std::string wrote = change("write_file", "a.md", "new");
  const std::string created = change("create_file", "b.md", "made");

  EXPECT_EQ(undo(wrote), (files / "a.md").string());
  EXPECT_EQ(read_text(files / "a.md"), "old");
  // The time is taken after the first undo, since a second write of the same "old" text would not
  // show in the content.
  const fs::file_time_type undone_at = fs::last_write_time(files / "a.md");
  EXPECT_EQ(undo(wrote).error(), "CHANGE_ALREADY_UNDONE: Change was already undone")
      << "the file now holds the previous content";
  EXPECT_EQ(read_text(files / "a.md"), "old");
  EXPECT_EQ(fs::last_write_time(files / "a.md"), undone_at) << "nothing was written";

  EXPECT_EQ(undo(created), (files / "b.md").string());
  EXPECT_FALSE(fs::exists(files / "b.md"));
  // Undoing a creation twice succeeds both times, unlike undoing a write, where the second attempt
  // is an error.
  EXPECT_EQ(undo(created), (files / "b.md").string()) << "nothing left to undo";
  EXPECT_EQ(load_history_index(history).size(), 2u) << "the records stay";
}

TEST_F(ChangeRollback, RefusalsLeaveTheFileAlone) {
  write_text(files / "edited.md", "v1");
  const std::string edited = change("write_file", "edited.md", "v2");
  // "v3 by hand" matches neither "v1" nor "v2", so the file counts as neither undone nor
  // untouched.
  write_text(files / "edited.md", "v3 by hand");

  const std::string created = change("create_file", "made.md", "mine");
  write_text(files / "made.md", "changed since");

  write_text(files / "gone.md", "before");
  const std::string gone = change("write_file", "gone.md", "after");
  fs::remove(files / "gone.md");

  write_text(files / "linked.md", "1");
  const std::string linked = change("write_file", "linked.md", "2");
  fs::rename(files / "linked.md", files / "real.md");
  // Reading through the link still gives "2", exactly what the change wrote, so the refusal comes
  // from the link and not from a content conflict.
  fs::create_symlink(files / "real.md", files / "linked.md");

  EXPECT_EQ(undo("chg_00000000000000000000000000000000").error(), "CHANGE_NOT_FOUND: Change record not found");
  EXPECT_EQ(undo(edited).error(),
            "ROLLBACK_CONFLICT: File was modified locally since this change was made. Undo aborted to protect local edits.");
  EXPECT_EQ(read_text(files / "edited.md"), "v3 by hand");
  EXPECT_EQ(undo(created).error(), "ROLLBACK_CONFLICT: File was modified since creation. Rollback aborted.");
  EXPECT_EQ(read_text(files / "made.md"), "changed since");
  EXPECT_EQ(undo(linked).error(),
            "SECURITY_BLOCKED: Target file fails safety policy: SYMLINK_MUTATION_BLOCKED: Direct mutation of symlinks is "
            "blocked");
  // made.md has also been edited since, yet the root error is the one reported, so the roots are
  // tested before the content.
  EXPECT_EQ(rollback_file_change(history, created, {(dir / "elsewhere").string()}, kNothingProtected).error(),
            "PATH_OUTSIDE_ALLOWED_ROOT: Target file is outside currently configured Allowed Roots. Rollback denied.");

  EXPECT_EQ(undo(gone), (files / "gone.md").string()) << "a deleted file is made again";
  EXPECT_EQ(read_text(files / "gone.md"), "before");
}

TEST_F(ChangeRollback, TrustsARecordOnlyThroughItsId) {
  // A record whose backup names some other file: the backup is found by the id.
  write_text(files / "a.md", "old");
  const std::string id = change("write_file", "a.md", "new");
  std::vector<ChangeRecord> index = load_history_index(history);
  write_text(files / "other.md", "not the backup");
  // If this path were followed, a.md would end up holding "not the backup" instead of "old".
  index[0].backup_file = (files / "other.md").string();
  ChangeRecord bad_id = index[0];
  // The copied record is in the index under this exact id, so the refusal comes from the form of
  // the id and not from a failed search.
  bad_id.change_id = "../../escape";
  index.push_back(bad_id);
  ASSERT_TRUE(save_history_index(history, index));

  EXPECT_EQ(undo("../../escape").error(), "CHANGE_NOT_FOUND: Change record not found");
  EXPECT_EQ(undo(id), (files / "a.md").string());
  EXPECT_EQ(read_text(files / "a.md"), "old");
}

}  // namespace
}  // namespace tessarune
