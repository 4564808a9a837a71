/*
 * Replaces a file so that a reader finds either the old content or the new, never a part of it:
 * the content goes to a temporary file in the target's folder, is flushed, and is then renamed to
 * the target's name. The path forms open the folder and pass its descriptor to
 * write_file_atomically_in, which does the work relative to it, so both names stay in one folder
 * even if the folder is moved meanwhile. An error names the step that failed.
 */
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
  // A write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers the
  // other 6. A call interrupted by a signal before it wrote anything is repeated.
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
void sync_folder(int folder_fd) {
  // The folder is opened again for reading because fsync does not accept an O_PATH descriptor,
  // which is what write_file_atomically passes in.
  int fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
  const std::filesystem::path folder = target.parent_path();
  // A bare file name has an empty parent path, which here means the current directory.
  int folder_fd = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return step_failed(AtomicWriteStep::create_temp, errno);
  // Only the last component of temp_path counts; a folder named in it is ignored.
  auto written = write_file_atomically_in(folder_fd, target.filename().native(), temp_path.filename().native(), content,
                                          options);
  ::close(folder_fd);
  return written;
}

std::expected<void, AtomicWriteError> write_file_atomically_in(int folder_fd, const std::string& target_name,
                                                               const std::string& temp_name, std::string_view content,
                                                               const AtomicWriteOptions& options) {
  // O_EXCL makes this fail if the temporary name already exists, so a file or link left there is
  // neither written through nor removed.
  int fd = ::openat(folder_fd, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    options.mode.value_or(0666));
  if (fd < 0) return step_failed(AtomicWriteStep::create_temp, errno);

  auto drop_temp = [&] {
    ::close(fd);
    if (options.on_failure == TempOnFailure::remove) ::unlinkat(folder_fd, temp_name.c_str(), 0);
  };
  auto give_up = [&](AtomicWriteStep step) {
    // errno is saved first, since the close and unlinkat in drop_temp may overwrite it.
    int error = errno;
    drop_temp();
    return step_failed(step, error);
  };

  struct stat existing {};
  // The umask trims the mode given to openat (0666 under umask 022 becomes 0644), so the wanted
  // bits are set again on the open file. If the target is a link or does not exist, the trimmed
  // mode stays.
  if (options.mode) {
    ::fchmod(fd, *options.mode);
  } else if (::fstatat(folder_fd, target_name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
             S_ISREG(existing.st_mode)) {
    // A replaced file keeps its permission bits (a script stays executable).
    ::fchmod(fd, existing.st_mode & 07777);
  }
  if (!write_whole(fd, content)) return give_up(AtomicWriteStep::write_temp);
  // The content must be on disk before the rename; otherwise a crash could leave the target's name
  // on an empty or partial file.
  if (::fsync(fd) != 0) return give_up(AtomicWriteStep::sync_temp);
  // The last point at which the write can be refused: the new content is complete and the target
  // is still untouched. The error number 0 marks a refusal that is no system error.
  if (options.before_rename) {
    if (std::optional<std::string> refusal = options.before_rename()) {
      drop_temp();
      return std::unexpected(AtomicWriteError{AtomicWriteStep::before_rename, std::move(*refusal), 0});
    }
  }
  // With no_replace an existing target makes the rename fail instead of being overwritten.
  const int renamed = ::renameat2(folder_fd, temp_name.c_str(), folder_fd, target_name.c_str(),
                                  options.no_replace ? RENAME_NOREPLACE : 0);
  if (renamed != 0) return give_up(AtomicWriteStep::rename);
  ::close(fd);
  // Runs when the new content is in place but before the folder is flushed, so the hook must not
  // count on the rename surviving a crash.
  if (options.after_rename) options.after_rename();
  sync_folder(folder_fd);
  return {};
}

}  // namespace tessarune
