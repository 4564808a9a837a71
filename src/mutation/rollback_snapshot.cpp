/*
 * Makes a file change undoable by keeping its earlier content and a record of it in the history
 * folder. snapshot_before_mutation must run before the target is written, and commit_mutation
 * after it. Between the two, the change exists only as a pending record, with a backup if there
 * was earlier content. Commit renames the pending record to its final name and puts the change at
 * the front of the index; if either step fails, it calls revert_mutation and then removes the
 * snapshot's files.
 */
#include "mutation/rollback_snapshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mutation/change_history_files.h"
#include "mutation/file_write.h"
#include "mutation/history_index.h"
#include "mutation/mutation_locks.h"
#include "mutation/mutation_steps.h"
#include "platform/canonical_path.h"
#include "platform/checked_folder.h"
#include "platform/clock.h"
#include "platform/private_files.h"
#include "platform/regular_file.h"
#include "platform/sha256.h"
#include "platform/uuid.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSnapshotFailed = "ROLLBACK_SNAPSHOT_FAILED";

// The texts of one snapshot file's three steps.
struct FileStepTexts {
  std::string_view create;
  std::string_view write;
  std::string_view sync;
};
constexpr FileStepTexts kBackupTexts{"Cannot create snapshot file: ", "Cannot write snapshot file: ",
                                     "Cannot sync snapshot file: "};
constexpr FileStepTexts kPendingTexts{"Cannot create pending record file: ", "Cannot write pending record file: ",
                                      "Cannot sync pending record file: "};

// A clock before 1970 gives 0, because casting a negative value to unsigned would turn it into a
// huge time.
std::uint64_t now_millis() {
  const std::int64_t now = unix_millis_now();
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

// Returns success only after fsync, so callers can count on the content having been flushed before
// they take the next step. Empty content skips the loop and still leaves an empty file.
Result<void> write_synced_file(const fs::path& path, std::string_view content, const FileStepTexts& texts) {
  auto failed = [&](std::string_view step, int error) {
    return fail(kSnapshotFailed, std::string(step) + std::strerror(error));
  };
  // O_NOFOLLOW makes the open fail when the last name is a link, so the content is not written
  // through it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return failed(texts.create, errno);
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      const int error = errno;
      ::close(fd);
      return failed(texts.write, error);
    }
    // write may take fewer bytes than asked; if 4096 of 10000 go out, the loop goes on with the
    // remaining 5904.
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return failed(texts.sync, error);
  }
  ::close(fd);
  return {};
}

// Called once for the pending file and again at commit, each time with the time of that call.
ChangeRecord record_of(const RollbackSnapshot& snapshot, std::uint64_t created_at) {
  ChangeRecord record;
  record.change_id = snapshot.change_id;
  record.tool = snapshot.tool;
  record.path = path_display_text(snapshot.target);
  record.before_sha256 = snapshot.before_sha256;
  record.after_sha256 = snapshot.after_sha256;
  if (snapshot.backup_path) record.backup_file = path_display_text(*snapshot.backup_path);
  record.added_lines = snapshot.added_lines;
  record.removed_lines = snapshot.removed_lines;
  record.created_at = created_at;
  return record;
}

// The changes beyond the cap lose their backup and record files, named from their
// checked ids inside the folder (never from a path inside a record).
void drop_beyond_cap(const fs::path& history_dir, std::vector<ChangeRecord>& records) {
  // Commit inserts new changes at the front, so the entries past the limit are the oldest. One
  // entry over the limit drops just the last.
  if (records.size() <= kHistoryIndexLimit) return;
  for (std::size_t i = kHistoryIndexLimit; i < records.size(); ++i) {
    const ChangeRecord& removed = records[i];
    if (!is_change_id(removed.change_id)) continue;
    if (removed.backup_file) ::unlink(change_file_path(history_dir, removed.change_id, kBackupSuffix).c_str());
    ::unlink(change_file_path(history_dir, removed.change_id, kRecordSuffix).c_str());
  }
  records.resize(kHistoryIndexLimit);
}

}  // namespace

Result<std::string> new_change_id() {
  auto digits = random_uuid_v4_hex();
  if (!digits) return fail(digits.error());
  return std::string(kChangeIdPrefix) + *digits;
}

// An absent `before` means there is no earlier content, so neither a backup nor a before hash is
// made. An empty string is different: it gets its hash and a zero-byte backup.
Result<RollbackSnapshot> snapshot_before_mutation(const fs::path& history_dir, std::string_view tool,
                                                  const fs::path& target, const std::optional<std::string>& before,
                                                  std::string_view after, std::optional<std::uint64_t> added_lines,
                                                  std::optional<std::uint64_t> removed_lines) {
  auto change_id = new_change_id();
  if (!change_id) return fail(kSnapshotFailed, std::string(kBackupTexts.create) + change_id.error());
  RollbackSnapshot snapshot;
  snapshot.added_lines = added_lines;
  snapshot.removed_lines = removed_lines;
  snapshot.change_id = std::move(*change_id);
  snapshot.tool = std::string(tool);
  snapshot.target = target;
  snapshot.after_sha256 = sha256_hex(after);
  snapshot.pending_path = change_file_path(history_dir, snapshot.change_id, kPendingRecordSuffix);
  if (before) {
    snapshot.before_sha256 = sha256_hex(*before);
    snapshot.backup_path = change_file_path(history_dir, snapshot.change_id, kBackupSuffix);
    // Written before the pending record, so a record that names a backup is never on disk ahead of
    // it.
    TRY_STATUS(write_synced_file(*snapshot.backup_path, *before, kBackupTexts));
  }
  const std::string pending = serialize_change_record_pretty(record_of(snapshot, now_millis()));
  if (auto written = write_synced_file(snapshot.pending_path, pending, kPendingTexts); !written) {
    // Removes the backup along with whatever was written of the pending file; unlink results are
    // ignored, so it does not matter if the latter was never created.
    discard_rollback_snapshot(snapshot);
    return std::unexpected(written.error());
  }
  reached_mutation_step(MutationStep::snapshot_written);
  return snapshot;
}

Result<ChangeRecord> commit_mutation(const fs::path& history_dir, RollbackSnapshot snapshot) {
  ChangeRecord record = record_of(snapshot, now_millis());
  const fs::path record_path = change_file_path(history_dir, snapshot.change_id, kRecordSuffix);
  // Both names lie in the history folder, so the rename switches the entry from pending to
  // recorded in one step, without copying.
  if (::rename(snapshot.pending_path.c_str(), record_path.c_str()) != 0) {
    // Taken first, because the clean-up calls below can change errno.
    const std::string reason = std::strerror(errno);
    (void)revert_mutation(snapshot);
    discard_rollback_snapshot(snapshot);
    return fail(kSnapshotFailed, "Cannot commit journal entry: " + reason + ". Mutation reverted.");
  }
  reached_mutation_step(MutationStep::before_index_save);
  Result<void> saved;
  {
    // Held from load to save. Without it, two commits could load the same list, and the later save
    // would lose the other's entry.
    std::unique_lock<std::mutex> index_lock = lock_history_index();
    std::vector<ChangeRecord> records = load_history_index(history_dir);
    records.insert(records.begin(), record);
    drop_beyond_cap(history_dir, records);
    saved = save_history_index(history_dir, records);
  }
  // By now the pending file bears the record's name, so on failure that name is unlinked
  // separately. The revert has to come before the discard, which deletes the backup it reads.
  if (saved) return record;
  (void)revert_mutation(snapshot);
  ::unlink(record_path.c_str());
  discard_rollback_snapshot(snapshot);
  return fail(kSnapshotFailed, "Cannot commit history index: " + saved.error() + ". Mutation reverted.");
}

// Once this has run, revert_mutation can no longer restore earlier content from the snapshot, so
// any revert must come first.
void discard_rollback_snapshot(const RollbackSnapshot& snapshot) {
  if (snapshot.backup_path) ::unlink(snapshot.backup_path->c_str());
  ::unlink(snapshot.pending_path.c_str());
}

// Undoes by the kind of tool: a file made by "create_file" is unlinked, while for other tools the
// backup's content is written back over the target.
Result<void> revert_mutation(const RollbackSnapshot& snapshot) {
  if (snapshot.tool == "create_file") {
    // Only in the checked folder: never through a link put among its folders.
    if (auto folder = open_checked_folder(snapshot.target.parent_path()))
      ::unlinkat(folder->fd(), snapshot.target.filename().c_str(), 0);
    return {};
  }
  if (!snapshot.backup_path) return {};
  auto backup = read_regular_file(*snapshot.backup_path, LinkPolicy::refuse);
  if (!backup) return {};
  // Whole bytes when they are text (they always are: the pre-check admitted them).
  std::string text = is_valid_utf8(*backup) ? std::move(*backup) : to_utf8_lossy(*backup);
  return write_file_atomic(snapshot.target, text);
}

}  // namespace tessarune
