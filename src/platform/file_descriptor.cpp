/*
 * Wraps the system calls on descriptors so that failures come back as error codes and an opened
 * descriptor has one owner that closes it. open_descriptor produces that owner, while the
 * remaining functions borrow a plain number, never close it and need it to stay open during the
 * call.
 */
#include "platform/file_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/canonical_path.h"

namespace tessarune {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this test, assigning an object to itself would close its descriptor and lose it.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<FileDescriptor, std::error_code> open_descriptor(const std::filesystem::path& path, int flags) {
  if (path_holds_nul(path)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  for (;;) {
    // O_CLOEXEC is added for every caller, so programs started later do not inherit the
    // descriptor.
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd >= 0) return FileDescriptor(fd);
    if (errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()));
  }
}

std::expected<struct stat, std::error_code> stat_descriptor(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return status;
}

std::expected<std::filesystem::path, std::error_code> descriptor_path(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    // readlink cuts a long target without an error, so a result that fills the buffer may be
    // incomplete: 256 bytes in a buffer of 256 leads to another try with 512.
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      break;
    }
    target.resize(target.size() * 2);
  }
  // Not a path (a pipe, a socket, an object without a name): nothing to compare.
  if (target.empty() || target.front() != '/') return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  return std::filesystem::path(std::move(target));
}

// Reads from the current offset to the end or to max_bytes, whichever comes first. A result of
// exactly max_bytes does not tell whether more follows; a caller who must know has to allow one
// byte more than its limit.
std::expected<std::string, std::error_code> read_up_to(int fd, std::size_t max_bytes, std::size_t expected_size) {
  constexpr std::size_t kSmallestBuffer = 16 * 1024;
  std::string content;
  // One byte more than expected, so the end is seen without growing the buffer.
  content.resize(std::min(max_bytes, std::max(kSmallestBuffer, expected_size + 1)));
  std::size_t total = 0;
  while (total < max_bytes) {
    // A full buffer must grow before the read, since a read of zero bytes returns 0 and would pass
    // for the end. With 100000 bytes expected and a higher limit, the buffer has 100001, and the
    // spare byte lets the last read report the end.
    if (total == content.size()) content.resize(std::min(max_bytes, content.size() * 2));
    ssize_t n = ::read(fd, content.data() + total, content.size() - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  content.resize(total);
  return content;
}

std::optional<std::uint64_t> modified_seconds(const struct stat& status) {
  // A time before 1970 gives no value, as the cast would turn -1 into a huge number.
  if (status.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_mtim.tv_sec);
}

}  // namespace tessarune
