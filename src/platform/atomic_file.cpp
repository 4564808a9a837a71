#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tessarune {
namespace {

std::unexpected<AtomicWriteError> step_failed(AtomicWriteStep step, int error) {
  return std::unexpected(AtomicWriteError{step, std::strerror(error), error});
}

bool write_whole(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Makes the rename itself durable; a folder that cannot be flushed changes nothing
// about the outcome.
void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::expected<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& target,
                                                            const std::filesystem::path& temp_path,
                                                            std::string_view content, TempOnFailure on_failure,
                                                            std::optional<mode_t> mode) {
  AtomicWriteOptions options;
  options.on_failure = on_failure;
  options.mode = mode;
  return write_file_atomically(target, temp_path, content, options);
}

std::expected<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& target,
                                                            const std::filesystem::path& temp_path,
                                                            std::string_view content,
                                                            const AtomicWriteOptions& options) {
  int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode.value_or(0666));
  if (fd < 0) return step_failed(AtomicWriteStep::create_temp, errno);

  auto drop_temp = [&] {
    ::close(fd);
    if (options.on_failure == TempOnFailure::remove) ::unlink(temp_path.c_str());
  };
  auto give_up = [&](AtomicWriteStep step) {
    int error = errno;
    drop_temp();
    return step_failed(step, error);
  };

  struct stat existing {};
  if (options.mode) {
    ::fchmod(fd, *options.mode);
  } else if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    // A replaced file keeps its permission bits (a script stays executable).
    ::fchmod(fd, existing.st_mode & 07777);
  }
  if (!write_whole(fd, content)) return give_up(AtomicWriteStep::write_temp);
  if (::fsync(fd) != 0) return give_up(AtomicWriteStep::sync_temp);
  if (options.before_rename) {
    if (std::optional<std::string> refusal = options.before_rename()) {
      drop_temp();
      return std::unexpected(AtomicWriteError{AtomicWriteStep::before_rename, std::move(*refusal), 0});
    }
  }
  const int renamed = options.no_replace
                          ? ::renameat2(AT_FDCWD, temp_path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE)
                          : ::rename(temp_path.c_str(), target.c_str());
  if (renamed != 0) return give_up(AtomicWriteStep::rename);
  ::close(fd);
  if (options.after_rename) options.after_rename();
  sync_folder(target.parent_path());
  return {};
}

}  // namespace tessarune
