#pragma once
// Change records and history folders for the change-history tests.

#include <filesystem>
#include <optional>
#include <string>

#include "mutation/change_history_files.h"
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

}  // namespace tessarune::test
