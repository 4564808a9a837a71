#include "state/history_index_cache.h"

#include "mutation/change_history_files.h"
#include "mutation/history_index.h"

namespace tessarune {
namespace {

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

bool HistoryIndexCache::FileIdentity::operator==(const FileIdentity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         same_time(modified, other.modified) && same_time(changed, other.changed);
}

std::optional<HistoryIndexCache::FileIdentity> HistoryIndexCache::identity_of(const std::filesystem::path& file) {
  struct stat status {};
  if (::lstat(file.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{.device = status.st_dev,
                      .inode = status.st_ino,
                      .size = status.st_size,
                      .modified = status.st_mtim,
                      .changed = status.st_ctim};
}

std::vector<ChangeRecord> HistoryIndexCache::load(const std::filesystem::path& history_dir) {
  std::lock_guard lock(mutex_);
  // Both taken before the read: a save or a replacement during the read leaves a
  // mark that differs from the next one, so what was read is not trusted again.
  const std::uint64_t saves = history_index_saves();
  std::optional<FileIdentity> file = identity_of(history_dir / kHistoryIndexFileName);
  if (known_ && known_->history_dir == history_dir && known_->saves == saves && known_->file == file)
    return known_->records;
  std::vector<ChangeRecord> records = load_history_index(history_dir);
  known_ = Known{.history_dir = history_dir, .saves = saves, .file = file, .records = records};
  return records;
}

}  // namespace tessarune
