#pragma once
// Change records, history folders and whole mutations for the change-history tests.

#include <filesystem>
#include <optional>
#include <string>

#include "mutation/change_history_files.h"
#include "mutation/file_write.h"
#include "mutation/rollback_snapshot.h"
#include "platform/sha256.h"
#include "records/change_record.h"
#include "support/temp_dir.h"

namespace tessarune::test {

// "chg_" and 32 hexadecimal digits ending in `n`'s digits.
inline std::string change_id(int n) {
  std::string digits = std::to_string(n);
  return "chg_" + std::string(32 - digits.size(), '0') + digits;
}

// A record of a change of `path` from `before` (none: a new file) to `after`.
inline ChangeRecord change_record(const std::string& id, const std::string& tool, const std::filesystem::path& path,
                                  const std::optional<std::string>& before, const std::string& after,
                                  const std::filesystem::path& history_dir, std::uint64_t created_at = 1000) {
  ChangeRecord record;
  record.change_id = id;
  record.tool = tool;
  record.path = path.string();
  if (before) {
    record.before_sha256 = sha256_hex(*before);
    record.backup_file = change_file_path(history_dir, id, kBackupSuffix).string();
  }
  record.after_sha256 = sha256_hex(after);
  record.added_lines = 1;
  record.removed_lines = 0;
  record.created_at = created_at;
  return record;
}

inline void write_record_file(const std::filesystem::path& history_dir, const ChangeRecord& record,
                              std::string_view suffix) {
  write_text(change_file_path(history_dir, record.change_id, suffix), serialize_change_record_pretty(record));
}

// A history folder and a folder of changed files beside it, in a scratch folder.
struct HistoryFolders {
  ScratchDir dir;
  std::filesystem::path history = dir / "history";
  std::filesystem::path files = dir / "files";
  HistoryFolders() {
    std::filesystem::create_directories(history);
    std::filesystem::create_directories(files);
  }
  // One whole mutation of `files / name` as the executor drives it: the snapshot, the
  // write (the snapshot discarded when it fails) and the commit.
  Result<ChangeRecord> mutate(const std::string& tool, const std::string& name, const std::string& after) const {
    const std::filesystem::path target = files / name;
    std::optional<std::string> before;
    if (tool != "create_file") before = read_text(target);
    RollbackSnapshot snapshot = TRY(snapshot_before_mutation(history, tool, target, before, after, 1, 0));
    if (auto written = write_file_atomic(target, after); !written) {
      discard_rollback_snapshot(snapshot);
      return std::unexpected(written.error());
    }
    return commit_mutation(history, std::move(snapshot));
  }
};

}  // namespace tessarune::test
