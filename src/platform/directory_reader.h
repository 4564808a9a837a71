#pragma once
// Reading one folder's entries from an opened descriptor: the entry's kind comes
// from the listing itself, and its metadata, when asked for, from the folder's
// descriptor without following a link. Nothing is opened per entry.

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace tessarune {

enum class EntryKind : std::uint8_t { directory, regular, symlink, other };

inline EntryKind entry_kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return EntryKind::symlink;
  if (S_ISDIR(mode)) return EntryKind::directory;
  if (S_ISREG(mode)) return EntryKind::regular;
  return EntryKind::other;
}

struct DirectoryItem {
  std::string name;  // the name's bytes as the system gives them
  EntryKind kind = EntryKind::other;
};

class DirectoryReader {
 public:
  // Opens the folder itself: a link as the last component is refused (ELOOP, or
  // ENOTDIR), as is anything that is not a folder.
  static std::expected<DirectoryReader, std::error_code> open(const std::filesystem::path& folder);

  DirectoryReader(DirectoryReader&& other) noexcept;
  DirectoryReader& operator=(DirectoryReader&&) = delete;
  DirectoryReader(const DirectoryReader&) = delete;
  ~DirectoryReader();

  // The folder's path as the system holds it for the opened descriptor.
  std::expected<std::filesystem::path, std::error_code> real_path() const;

  // The next entry ("." and ".." never come), or none at the end. An entry whose
  // kind the listing does not tell is looked up; one that has gone meanwhile is
  // skipped.
  std::optional<DirectoryItem> next();

  // The entry's own metadata (a link is not followed).
  std::expected<struct stat, std::error_code> stat_entry(const std::string& name) const;

 private:
  explicit DirectoryReader(DIR* dir) : dir_(dir) {}
  DIR* dir_;
};

}  // namespace tessarune
