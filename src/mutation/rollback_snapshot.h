#pragma once
// Every agent mutation is made undoable: before the new content reaches the disk a
// snapshot (a byte copy of the previous content and a pending change record) is
// written into the history folder; after the write the pending record becomes the
// change's record file and the change heads the history index. A failed write
// discards the snapshot; a failed commit puts the file back first. A crash in
// between is settled by the next start-up's reconcile.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/change_record.h"
#include "records/result.h"

namespace tessarune {

// Owned by the caller and consumed by exactly one of commit_mutation or
// discard_rollback_snapshot.
struct RollbackSnapshot {
  std::optional<std::uint64_t> added_lines;
  std::optional<std::uint64_t> removed_lines;
  std::string change_id;
  std::string tool;
  std::filesystem::path target;
  std::string after_sha256;
  std::filesystem::path pending_path;
  std::optional<std::string> before_sha256;
  std::optional<std::filesystem::path> backup_path;  // exactly when there was previous content
};

// Writes "<change_id>.bak" (when `before` is given) and "<change_id>.pending.json",
// each flushed to the disk. Fails with a "ROLLBACK_SNAPSHOT_FAILED: " text.
Result<RollbackSnapshot> snapshot_before_mutation(const std::filesystem::path& history_dir, std::string_view tool,
                                                  const std::filesystem::path& target,
                                                  const std::optional<std::string>& before, std::string_view after,
                                                  std::optional<std::uint64_t> added_lines,
                                                  std::optional<std::uint64_t> removed_lines);

// Moves the pending record to "<change_id>.json" and puts the record (stamped with
// the commit time) at the head of the index, capped at 50 (the changes that fall off
// lose their files). On failure the target is put back as it was, the change's
// files are removed and the text ends "Mutation reverted.".
Result<ChangeRecord> commit_mutation(const std::filesystem::path& history_dir, RollbackSnapshot snapshot);

// Removes the snapshot's backup and pending files; errors are ignored.
void discard_rollback_snapshot(const RollbackSnapshot& snapshot);

// Puts the target back: deletes a created file, or writes the backup's text over it.
Result<void> revert_mutation(const RollbackSnapshot& snapshot);

// "chg_" and the 32 hexadecimal digits of a fresh random UUID.
Result<std::string> new_change_id();

}  // namespace tessarune
