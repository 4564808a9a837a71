/*
 * Checks what a file mutation leaves behind in the history folder: the snapshot taken before it,
 * the committed record, and the state after a commit that fails. One test calls the snapshot
 * function directly and finds its pending record on disk; the others go through the fixture's
 * mutate, which hands back the committed record or an error. Returned values are compared with the
 * names and contents found on disk.
 */
#include "mutation/rollback_snapshot.h"

#include <gtest/gtest.h>

#include "mutation/change_history_files.h"
#include "mutation/history_index.h"
#include "mutation/history_test_support.h"
#include "platform/sha256.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using test::entry_names;
using test::read_text;
using test::write_text;

using SnapshotFolders = test::HistoryFolders;

TEST(RollbackSnapshots, ACreatedFileHasNoBackup) {
  SnapshotFolders f;
  // The nullopt stands for the earlier content. A file that did not exist has neither a backup nor
  // a before hash, so the pending record is the only entry until the discard removes it.
  Result<RollbackSnapshot> snapshot =
      snapshot_before_mutation(f.history, "create_file", f.files / "new.md", std::nullopt, "hello", 1, 0);
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_FALSE(snapshot->backup_path);
  EXPECT_EQ(entry_names(f.history), (std::vector<std::string>{snapshot->change_id + ".pending.json"}));
  ChangeRecord pending = deserialize_change_record(read_text(snapshot->pending_path)).value();
  EXPECT_EQ(pending.before_sha256, std::nullopt);
  EXPECT_EQ(pending.backup_file, std::nullopt);
  EXPECT_EQ(pending.after_sha256, sha256_hex("hello"));
  EXPECT_TRUE(is_change_id(pending.change_id));
  discard_rollback_snapshot(*snapshot);
  EXPECT_TRUE(entry_names(f.history).empty());
}

TEST(RollbackSnapshots, ACommitMovesThePendingRecordAndHeadsTheIndex) {
  SnapshotFolders f;
  // An existing empty file is not the same as no file: it gets a backup of zero bytes and the hash
  // of the empty string.
  write_text(f.files / "empty.md", "");
  Result<ChangeRecord> first = f.mutate("write_file", "empty.md", "text\n");
  ASSERT_TRUE(first) << first.error();
  const std::string id = first->change_id;
  EXPECT_EQ(read_text(change_file_path(f.history, id, kBackupSuffix)), "") << "an empty backup";
  EXPECT_EQ(first->before_sha256, sha256_hex(""));
  ChangeRecord on_disk = deserialize_change_record(read_text(change_file_path(f.history, id, kRecordSuffix))).value();
  EXPECT_LE(on_disk.created_at, first->created_at) << "the index carries the commit time";
  // The two times may differ, so the index's value is copied over and the comparison below covers
  // the remaining fields.
  on_disk.created_at = first->created_at;
  EXPECT_EQ(on_disk, *first);
  EXPECT_EQ(load_history_index(f.history), std::vector<ChangeRecord>{*first});
  EXPECT_EQ(entry_names(f.history),
            (std::vector<std::string>{id + ".bak", id + ".json", "index.json"}));
}

TEST(RollbackSnapshots, TheFiftyFirstCommitDropsTheOldest) {
  SnapshotFolders f;
  std::vector<std::string> ids;
  for (int i = 0; i < 51; ++i) {
    write_text(f.files / "a.md", std::to_string(i));
    Result<ChangeRecord> record = f.mutate("write_file", "a.md", std::to_string(i + 1));
    ASSERT_TRUE(record) << record.error();
    ids.push_back(record->change_id);
  }
  std::vector<ChangeRecord> index = load_history_index(f.history);
  ASSERT_EQ(index.size(), 50u);
  // The index runs from newest to oldest. Of ids[0] to ids[50] the first is dropped, which leaves
  // ids[50] in front and ids[1] last.
  EXPECT_EQ(index.front().change_id, ids.back());
  EXPECT_EQ(index.back().change_id, ids[1]);
  EXPECT_FALSE(fs::exists(change_file_path(f.history, ids[0], kBackupSuffix)));
  EXPECT_FALSE(fs::exists(change_file_path(f.history, ids[0], kRecordSuffix)));
  EXPECT_TRUE(fs::exists(change_file_path(f.history, ids[1], kBackupSuffix)));
}

TEST(RollbackSnapshots, AFailedIndexSaveRevertsTheMutation) {
  for (const char* tool : {"write_file", "create_file"}) {
    SCOPED_TRACE(tool);
    SnapshotFolders f;
    if (std::string(tool) == "write_file") write_text(f.files / "a.md", "old");
    // A folder where the index goes: its rename fails.
    write_text(f.history / "index.json" / "keep", "");
    Result<ChangeRecord> record = f.mutate(tool, "a.md", "new");
    ASSERT_FALSE(record);
    EXPECT_TRUE(record.error().starts_with(
        "ROLLBACK_SNAPSHOT_FAILED: Cannot commit history index: ROLLBACK_SNAPSHOT_FAILED: Failed to atomic rename "
        "index file: "))
        << record.error();
    EXPECT_TRUE(record.error().ends_with(". Mutation reverted.")) << record.error();
    // Reverting depends on what was there before: overwritten text comes back, while a file that
    // the mutation created is removed.
    if (std::string(tool) == "write_file") {
      EXPECT_EQ(read_text(f.files / "a.md"), "old");
    } else {
      EXPECT_FALSE(fs::exists(f.files / "a.md"));
    }
    std::vector<std::string> left = entry_names(f.history);
    // Names that start with ".index." belong to the index save rather than to the change, so they
    // are left out of the check.
    std::erase_if(left, [](const std::string& name) { return name.starts_with(".index."); });
    EXPECT_EQ(left, (std::vector<std::string>{"index.json"})) << "no file of the change remains";
  }
}

}  // namespace
}  // namespace tessarune
