/*
 * Tests the repair done at start, when the history folder may hold changes that a crash
 * interrupted. Each test lays out record files, backups, targets and an index by hand, runs
 * reconcile_history once and inspects what is left. A pending record is settled by comparing its
 * target with the digests from before and after the change, and becomes a record, a conflict
 * record or nothing. The index is then rebuilt from the record files and the old index, newest
 * first, and cut to 50 entries. Files outside the history folder must survive, apart from
 * temporary files that belong to a pending change.
 */
#include "mutation/history_reconcile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "mutation/history_dir.h"
#include "mutation/history_index.h"
#include "mutation/history_test_support.h"
#include "records/json/utf8.h"
#include "support/scoped_env.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using test::change_id;
using test::read_text;
using test::write_record_file;
using test::write_text;

// The history folders, with the files of a change and the ids the index lists.
struct HistoryFolders : test::HistoryFolders {
  fs::path file(const std::string& id, std::string_view suffix) const { return change_file_path(history, id, suffix); }
  // Reads through the loader, so an unusable index shows up here as an empty list.
  std::vector<std::string> index_ids() const {
    std::vector<std::string> ids;
    for (const ChangeRecord& record : load_history_index(history)) ids.push_back(record.change_id);
    return ids;
  }
};

// What remains in the history folder tells the outcomes apart. A committed change has a plain
// record and an index entry, a conflict has a conflict record, and both keep their backup. An
// abandoned change keeps neither record nor backup.
enum class Outcome { committed, conflict, abandoned };

TEST(HistoryReconcile, PendingChangesAreSettledByTheirFile) {
  struct Case {
    const char* name;
    const char* tool;
    std::optional<std::string> before;  // none: a new file (no backup)
    std::string after;
    std::function<void(const fs::path&)> target;  // what the crash left at the path
    Outcome outcome;
  };
  // The inner function copies the content, because it is called long after this outer call has
  // returned.
  auto holding = [](std::string content) { return [content](const fs::path& p) { write_text(p, content); }; };
  auto nothing = [](const fs::path&) {};
  // A link in the file's place, to a file holding `content`: never followed.
  auto linked_to = [](std::string content) {
    return [content](const fs::path& p) {
      write_text(p.string() + ".elsewhere", content);
      fs::create_symlink(p.string() + ".elsewhere", p);
    };
  };
  // Content matching the after digest commits, content matching the before digest abandons, and
  // anything else is a conflict. For create_file the state before is an absent path, so absence
  // abandons a create but is a conflict for a write. The pipe has no writer, so a plain blocking
  // open for reading would hang. In the case that is not UTF-8 the digest was taken from the
  // converted text, so the file's bytes need the same conversion before they are compared.
  const Case cases[] = {
      {"write landed", "write_file", "old", "new", holding("new"), Outcome::committed},
      {"write never happened", "patch_file", "old", "new", holding("old"), Outcome::abandoned},
      {"edited by hand since", "write_file", "old", "new", holding("mine"), Outcome::conflict},
      {"file gone", "write_file", "old", "new", nothing, Outcome::conflict},
      {"no before digest", "write_file", std::nullopt, "new", holding("other"), Outcome::conflict},
      {"target a folder", "write_file", "old", "new", [](const fs::path& p) { fs::create_directories(p); },
       Outcome::conflict},
      {"target a pipe", "write_file", "old", "new", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); },
       Outcome::conflict},
      {"content not UTF-8", "write_file", "old", to_utf8_lossy("n\xffw"), holding("n\xffw"), Outcome::committed},
      {"target a link to the new content", "write_file", "old", "new", linked_to("new"), Outcome::conflict},
      {"target a link to the old content", "patch_file", "old", "new", linked_to("old"), Outcome::conflict},
      {"create never happened", "create_file", std::nullopt, "new", nothing, Outcome::abandoned},
      {"create landed", "create_file", std::nullopt, "new", holding("new"), Outcome::committed},
      {"created file edited since", "create_file", std::nullopt, "new", holding("mine"), Outcome::conflict},
      {"created path unreadable", "create_file", std::nullopt, "new", [](const fs::path& p) { fs::create_directories(p); },
       Outcome::conflict},
      {"created file replaced by a link to its content", "create_file", std::nullopt, "new", linked_to("new"),
       Outcome::conflict},
  };
  // All cases share one history folder and are settled by a single run, so one odd target must not
  // stop the others from being settled.
  HistoryFolders folders;
  int n = 0;
  for (const Case& c : cases) {
    // The id also names the target file, which keeps the cases apart. The counter serves as the
    // creation time too, so later cases are newer.
    std::string id = change_id(++n);
    fs::path target = folders.files / id;
    ChangeRecord record = test::change_record(id, c.tool, target, c.before, c.after, folders.history, n);
    write_record_file(folders.history, record, kPendingRecordSuffix);
    if (c.before) write_text(folders.file(id, kBackupSuffix), *c.before);
    c.target(target);
  }
  reconcile_history(folders.history);

  std::vector<std::string> committed;
  // Counting again from zero yields the same ids in the same order as the setup loop.
  n = 0;
  for (const Case& c : cases) {
    std::string id = change_id(++n);
    EXPECT_FALSE(fs::exists(folders.file(id, kPendingRecordSuffix))) << c.name;
    EXPECT_EQ(fs::exists(folders.file(id, kRecordSuffix)), c.outcome == Outcome::committed) << c.name;
    EXPECT_EQ(fs::exists(folders.file(id, kConflictRecordSuffix)), c.outcome == Outcome::conflict) << c.name;
    // A conflict keeps its backup, since that is the saved copy of the old content. An abandoned
    // change needs none, because its target still holds that content.
    if (c.before) {
      EXPECT_EQ(fs::exists(folders.file(id, kBackupSuffix)), c.outcome != Outcome::abandoned) << c.name;
    }
    // Creation times rise with the case number, so putting each id at the front gives the index
    // order: cases 12, 8 and 1.
    if (c.outcome == Outcome::committed) committed.insert(committed.begin(), id);  // newest first
  }
  EXPECT_EQ(folders.index_ids(), committed);
}

TEST(HistoryReconcile, AFileReachedThroughALinkedFolderIsNotJudged) {
  // The change's folder was replaced by a link to a folder holding what the change
  // wrote: the start cannot prove the change landed in the folder it was made in.
  HistoryFolders folders;
  fs::create_directories(folders.files / "real");
  fs::create_directory_symlink(folders.files / "real", folders.files / "via");
  const std::string written = change_id(1);
  const std::string created = change_id(2);
  // Both files hold exactly what their changes would have written, so the digests alone would
  // commit them. The linked folder in the recorded path is what turns them into conflicts.
  write_text(folders.files / "real" / "w.md", "new");
  write_text(folders.files / "real" / "c.md", "new");
  write_record_file(folders.history,
                    test::change_record(written, "write_file", folders.files / "via" / "w.md", "old", "new",
                                        folders.history, 1),
                    kPendingRecordSuffix);
  write_text(folders.file(written, kBackupSuffix), "old");
  write_record_file(folders.history,
                    test::change_record(created, "create_file", folders.files / "via" / "c.md", std::nullopt, "new",
                                        folders.history, 2),
                    kPendingRecordSuffix);
  reconcile_history(folders.history);
  for (const std::string& id : {written, created}) {
    EXPECT_TRUE(fs::exists(folders.file(id, kConflictRecordSuffix))) << id;
    EXPECT_FALSE(fs::exists(folders.file(id, kRecordSuffix))) << id;
  }
  EXPECT_TRUE(fs::exists(folders.file(written, kBackupSuffix)));
  EXPECT_EQ(folders.index_ids(), std::vector<std::string>{});
}

TEST(HistoryReconcile, FirstStartCreatesTheFolderWithAnEmptyIndex) {
  test::ScopedUserFolders user;
  EXPECT_EQ(prepare_history_dir(), user.history_dir());
  EXPECT_EQ(read_text(user.history_dir() / "index.json"), "[]");
}

TEST(HistoryReconcile, WithoutAUserFolderTheHistoryLivesUnderTheCurrentFolder) {
  test::ScopedNoUserFolders none;
  // The answer is a relative path, so it keeps its meaning only while the current folder stays the
  // same.
  EXPECT_EQ(prepare_history_dir(), fs::path(".config/tessarune/history"));
  EXPECT_EQ(read_text(none.current_dir() / ".config/tessarune/history/index.json"), "[]");
}

TEST(HistoryReconcile, IndexIsRebuiltFromRecordFilesNewestFirstAndCapped) {
  HistoryFolders folders;
  // Creation times run from 1001 to 1055. With a cap of 50, changes 55 down to 6 stay and the five
  // oldest go.
  for (int n = 1; n <= 55; ++n) {
    ChangeRecord record =
        test::change_record(change_id(n), "write_file", folders.files / "f", "old", "new", folders.history, 1000 + n);
    write_record_file(folders.history, record, kRecordSuffix);
    write_text(folders.file(record.change_id, kBackupSuffix), "old");
  }
  // A broken index offers no entries, so the expected list can come only from the record files.
  write_text(folders.history / "index.json", "[{\"broken\"");
  reconcile_history(folders.history);

  std::vector<std::string> expected;
  for (int n = 55; n >= 6; --n) expected.push_back(change_id(n));
  EXPECT_EQ(folders.index_ids(), expected);
  for (int n = 1; n <= 55; ++n) {
    // Pruning takes the record and its backup together. A record left alone would bring its change
    // back into the index at the next rebuild.
    bool kept = n >= 6;
    EXPECT_EQ(fs::exists(folders.file(change_id(n), kRecordSuffix)), kept) << n;
    EXPECT_EQ(fs::exists(folders.file(change_id(n), kBackupSuffix)), kept) << n;
  }
}

TEST(HistoryReconcile, RecordFileWinsOverIndexAndTiesKeepFileRecordsFirst) {
  HistoryFolders folders;
  auto make = [&](int n, std::uint64_t at) {
    return test::change_record(change_id(n), "write_file", folders.files / "f", "a", "b", folders.history, at);
  };
  write_record_file(folders.history, make(1, 500), kRecordSuffix);
  write_record_file(folders.history, make(2, 300), kRecordSuffix);
  // Change 1 stands in both places with different times, 500 in its record file and 900 here.
  // Changes 2 and 3 share the time 300, one known from a record file and the other from this
  // index. The merged order is therefore 1 at 500, 4 at 400, then 2 before 3.
  ASSERT_TRUE(save_history_index(folders.history, {make(3, 300), make(1, 900), make(4, 400)}));
  reconcile_history(folders.history);
  auto index = load_history_index(folders.history);
  ASSERT_EQ(index.size(), 4u);
  EXPECT_EQ(index[0], make(1, 500)) << "the record file's version";
  EXPECT_EQ(index[1].change_id, change_id(4));
  EXPECT_EQ(index[2].change_id, change_id(2)) << "found among the record files";
  EXPECT_EQ(index[3].change_id, change_id(3)) << "found in the old index";
}

TEST(HistoryReconcile, FilesOutsideTheHistoryFolderAreNeverTouched) {
  HistoryFolders folders;
  const fs::path precious = folders.files / "precious.txt";
  write_text(precious, "precious");

  // A pending record whose change id is a path: left alone.
  ChangeRecord traversal = test::change_record(change_id(1), "create_file", folders.files / "gone", std::nullopt, "x",
                                               folders.history);
  traversal.change_id = "chg_../files/precious.txt";
  // Written under a plain name, because write_record_file would build the file's path from the
  // change id, which is itself a path here.
  write_text(folders.history / "planted.pending.json", serialize_change_record_pretty(traversal));

  // An abandoned change whose record names a backup elsewhere: only its own backup goes.
  ChangeRecord abandoned =
      test::change_record(change_id(2), "write_file", folders.files / "target", "old", "new", folders.history);
  abandoned.backup_file = precious.string();
  write_record_file(folders.history, abandoned, kPendingRecordSuffix);
  write_text(folders.file(abandoned.change_id, kBackupSuffix), "old");
  // The target still holds the old content, which makes this change abandoned and starts the
  // removal of its backup.
  write_text(folders.files / "target", "old");

  // A pending record that is a link to a record elsewhere: not followed.
  ChangeRecord linked = test::change_record(change_id(3), "create_file", folders.files / "none", std::nullopt, "x",
                                            folders.history);
  write_text(folders.files / "elsewhere.pending.json", serialize_change_record_pretty(linked));
  fs::create_symlink(folders.files / "elsewhere.pending.json", folders.history / "linked.pending.json");

  // Old changes beyond the cap whose records name backups elsewhere, one of them
  // from an index entry with a path for an id.
  for (int n = 10; n < 10 + 51; ++n) {
    ChangeRecord record =
        test::change_record(change_id(n), "write_file", folders.files / "f", "a", "b", folders.history, 2000 + n);
    if (n == 10) record.backup_file = precious.string();
    write_record_file(folders.history, record, kRecordSuffix);
  }
  ChangeRecord bad_index_entry =
      test::change_record(change_id(99), "write_file", folders.files / "f", "a", "b", folders.history, 1);
  bad_index_entry.change_id = "../files/precious.txt";
  ASSERT_TRUE(save_history_index(folders.history, {bad_index_entry}));

  reconcile_history(folders.history);

  // Two records name this file as their backup and two change ids spell a path towards it, so it
  // would be lost if cleanup trusted either field.
  EXPECT_EQ(read_text(precious), "precious");
  EXPECT_TRUE(fs::exists(folders.history / "planted.pending.json"));
  EXPECT_FALSE(fs::exists(folders.file(abandoned.change_id, kBackupSuffix)));
  EXPECT_FALSE(fs::exists(folders.file(abandoned.change_id, kPendingRecordSuffix)));
  EXPECT_TRUE(fs::is_symlink(folders.history / "linked.pending.json"));
  EXPECT_EQ(read_text(folders.files / "elsewhere.pending.json"), serialize_change_record_pretty(linked));
  EXPECT_FALSE(fs::exists(folders.file(change_id(10), kRecordSuffix))) << "pruned";
  auto ids = folders.index_ids();
  // The 51 records fill the cap without the index entry whose id is a path. That entry is dropped.
  EXPECT_EQ(ids.size(), 50u);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "../files/precious.txt"), 0);
}

// A write cut off between its temporary file and its rename leaves that file beside
// its target, named with the change id's digits: the next start removes it, however
// the change is settled, and leaves alone every file that only looks alike.
TEST(HistoryReconcile, ATemporaryFileThatACrashLeftIsRemoved) {
  HistoryFolders folders;
  // Cuts off the "chg_" prefix; for change 1 this leaves 31 zeros and a 1, the form used inside
  // temporary file names.
  auto digits = [](int n) { return change_id(n).substr(kChangeIdPrefix.size()); };
  auto pending = [&](int n, const std::string& tool, const fs::path& target, std::optional<std::string> before) {
    ChangeRecord record = test::change_record(change_id(n), tool, target, before, "new", folders.history, n);
    // For a path in valid UTF-8 the conversion changes nothing. For the third change it replaces
    // the odd byte, so the recorded path names a file that does not exist.
    record.path = to_utf8_lossy(target.string());
    write_record_file(folders.history, record, kPendingRecordSuffix);
    if (before) write_text(folders.file(record.change_id, kBackupSuffix), *before);
  };
  // Abandoned write: the target still old, the new content in its temporary file.
  write_text(folders.files / "a.md", "old");
  pending(1, "write_file", folders.files / "a.md", "old");
  write_text(folders.files / (".a.md." + digits(1) + ".tmp"), "new");
  // Abandoned create, with a temporary file cut short.
  pending(2, "create_file", folders.files / "b.md", std::nullopt);
  write_text(folders.files / (".b.md." + digits(2) + ".tmp"), "ne");
  // A name that is not UTF-8: its temporary file is named "file"; the record's
  // path no longer names the target, so the change is a conflict.
  write_text(folders.files / "c\xff.md", "old");
  // The cleanup has to work although the recorded path is altered: the folder part is still right,
  // and the temporary name depends on the id and the plain word "file".
  pending(3, "write_file", folders.files / "c\xff.md", "old");
  write_text(folders.files / (".file." + digits(3) + ".tmp"), "new");
  // Look-alikes: another id's temporary name (no record), and a link that carries
  // a pending change's name.
  const fs::path precious = folders.files / "precious.txt";
  write_text(precious, "precious");
  const std::string someone_elses = ".a.md." + digits(77) + ".tmp";
  write_text(folders.files / someone_elses, "mine");
  write_text(folders.files / "d.md", "old");
  pending(4, "write_file", folders.files / "d.md", "old");
  // Change 4 is pending and the name fits exactly, so the file type is the one thing that marks
  // this as no leftover of a write. The link itself must stay, and so must the file it points to.
  fs::create_symlink(precious, folders.files / (".d.md." + digits(4) + ".tmp"));

  reconcile_history(folders.history);

  // The temporary files of changes 1 to 3 are gone, and b.md was never made. Both look-alikes
  // remain.
  EXPECT_EQ(test::entry_names(folders.files),
            (std::vector<std::string>{someone_elses, ".d.md." + digits(4) + ".tmp", "a.md", "c\xff.md", "d.md",
                                      "precious.txt"}));
  EXPECT_EQ(read_text(precious), "precious");
  EXPECT_EQ(read_text(folders.files / someone_elses), "mine");
  EXPECT_TRUE(fs::exists(folders.file(change_id(3), kConflictRecordSuffix)));
}

TEST(HistoryReconcile, AFailedSaveIsOneWarningLine) {
  HistoryFolders folders;
  // A folder in the place of index.json makes the final rename fail, after the reconciling itself
  // is done.
  write_text(folders.history / "index.json" / "inside", "");
  ::testing::internal::CaptureStderr();
  reconcile_history(folders.history);
  // The whole of the captured output is compared, so a second line or a repeated warning would
  // fail the test as well.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "WARNING: Failed to save reconciled history index: ROLLBACK_SNAPSHOT_FAILED: Failed to atomic rename "
            "index file: Is a directory\n");
}

}  // namespace
}  // namespace tessarune
