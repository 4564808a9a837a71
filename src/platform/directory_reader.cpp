/*
 * Lists a folder through one directory stream that the reader owns from open to destruction. next
 * pulls entries one by one and normally takes the kind from the listing, falling back to
 * stat_entry when the file system gives none. Both stat_entry and real_path go through the
 * stream's own descriptor, so they keep to the opened folder even if its path changes.
 */
#include "platform/directory_reader.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/file_descriptor.h"

namespace tessarune {
namespace {

std::optional<EntryKind> kind_from_listing(unsigned char type) {
  switch (type) {
    case DT_DIR: return EntryKind::directory;
    case DT_REG: return EntryKind::regular;
    case DT_LNK: return EntryKind::symlink;
    // Not the same as `other`: no value makes next look the entry up, whereas sockets, pipes and
    // devices are known to be `other`.
    case DT_UNKNOWN: return std::nullopt;
    default: return EntryKind::other;
  }
}

}  // namespace

std::expected<DirectoryReader, std::error_code> DirectoryReader::open(const std::filesystem::path& folder) {
  auto fd = open_descriptor(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK);
  if (!fd) return std::unexpected(fd.error());
  DIR* dir = ::fdopendir(fd->get());
  if (dir == nullptr) return std::unexpected(std::error_code(errno, std::system_category()));
  // Released only after fdopendir succeeded; on failure the descriptor still belongs to `fd`,
  // which closes it. Without the release, it would be closed under the stream.
  fd->release();  // the stream owns it now
  return DirectoryReader(dir);
}

// The source is left with a null stream, which its destructor skips; its other methods must not be
// called any more.
DirectoryReader::DirectoryReader(DirectoryReader&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}

DirectoryReader::~DirectoryReader() {
  if (dir_ != nullptr) ::closedir(dir_);
}

std::expected<std::filesystem::path, std::error_code> DirectoryReader::real_path() const {
  return descriptor_path(::dirfd(dir_));
}

std::optional<DirectoryItem> DirectoryReader::next() {
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir_);
    // The end, or a failed read: either way the listing has nothing more to give.
    if (entry == nullptr) return std::nullopt;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    // The name is copied because the next readdir may overwrite the entry.
    DirectoryItem item{entry->d_name, EntryKind::other};
    if (std::optional<EntryKind> kind = kind_from_listing(entry->d_type)) {
      item.kind = *kind;
    } else {
      auto status = stat_entry(item.name);
      if (!status) continue;
      item.kind = entry_kind_of(status->st_mode);
    }
    return item;
  }
}

std::expected<struct stat, std::error_code> DirectoryReader::stat_entry(const std::string& name) const {
  struct stat status {};
  if (::fstatat(::dirfd(dir_), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(std::error_code(errno, std::system_category()));
  return status;
}

}  // namespace tessarune
