/*
 * Opens a path, proves on the descriptor that it is a regular file, and reads from that
 * descriptor. All opening goes through the folder-relative function, which hands the descriptor
 * and its metadata to the returned object.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/file_descriptor.h"

namespace tessarune {

// The source is left with -1, so its destructor closes nothing.
RegularFile::RegularFile(RegularFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), status_(other.status_) {}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string> RegularFile::read_all() { return read_at_most(std::numeric_limits<std::size_t>::max()); }

Result<std::string> RegularFile::read_at_most(std::size_t limit) {
  // The recorded size only sizes the buffer: with a limit of 100 and a size of 5000 it is 100. The
  // limit alone bounds the read, so a file that has grown since opening is still read on.
  auto content = read_up_to(fd_, limit, std::min(limit, static_cast<std::size_t>(status_.st_size)));
  if (!content) return fail(std::strerror(content.error().value()));
  return std::move(*content);
}

Result<RegularFile> open_regular_file(const std::filesystem::path& path, LinkPolicy links) {
  return open_regular_file_at(AT_FDCWD, path, links);
}

Result<RegularFile> open_regular_file_at(int folder_fd, const std::filesystem::path& path, LinkPolicy links) {
  // Without O_NONBLOCK, opening a pipe would wait for a writer before its type could be checked.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (links == LinkPolicy::refuse) flags |= O_NOFOLLOW;
  int fd = ::openat(folder_fd, path.c_str(), flags);
  if (fd < 0) {
    if (errno == ELOOP && links == LinkPolicy::refuse) return fail(std::string(kNotARegularFile));
    return fail(std::strerror(errno));
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    // Saved first, because close may overwrite errno.
    int error = errno;
    ::close(fd);
    return fail(std::strerror(error));
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    return fail(std::string(kNotARegularFile));
  }
  // Reads of a regular file never block; clear the flag all the same.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return RegularFile(fd, status);
}

Result<std::string> read_regular_file(const std::filesystem::path& path, LinkPolicy links) {
  RegularFile file = TRY(open_regular_file(path, links));
  return file.read_all();
}

}  // namespace tessarune
