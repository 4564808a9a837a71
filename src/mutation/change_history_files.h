#pragma once
// The files of the change-history folder. Every per-change file name is made from
// the change id, which must have the form "chg_" and 32 lower-case hexadecimal
// digits: a record read back from disk can then only ever name files inside the
// history folder, whatever else it holds.

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace tessarune {

inline constexpr std::string_view kHistoryFolderName = "history";
inline constexpr std::string_view kHistoryIndexFileName = "index.json";
// The index lists at most this many changes, newest first.
inline constexpr std::size_t kHistoryIndexLimit = 50;

inline constexpr std::string_view kChangeIdPrefix = "chg_";
inline constexpr std::string_view kBackupSuffix = ".bak";
inline constexpr std::string_view kPendingRecordSuffix = ".pending.json";
inline constexpr std::string_view kRecordSuffix = ".json";
inline constexpr std::string_view kConflictRecordSuffix = ".conflict.json";

// "chg_" followed by exactly 32 lower-case hexadecimal digits.
bool is_change_id(std::string_view text);

// history_dir / (change_id + suffix); the change id must pass is_change_id.
std::filesystem::path change_file_path(const std::filesystem::path& history_dir, std::string_view change_id,
                                       std::string_view suffix);

}  // namespace tessarune
