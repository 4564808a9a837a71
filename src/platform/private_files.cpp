#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tessarune {

std::error_code create_private_directories(const std::filesystem::path& folder) {
  // The missing folders, from the deepest up.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
    struct stat status {};
    if (::stat(at.c_str(), &status) == 0) break;
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), kPrivateFolderMode) != 0) {
      if (errno == EEXIST) continue;  // made meanwhile by someone else: left as it is
      return std::error_code(errno, std::generic_category());
    }
    // The umask may have taken bits away; it never adds any.
    ::chmod(it->c_str(), kPrivateFolderMode);
  }
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return std::error_code(errno, std::generic_category());
  if (!S_ISDIR(status.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

void create_private_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return;
  ::fchmod(fd, kPrivateFileMode);
  ::close(fd);
}

}  // namespace tessarune
