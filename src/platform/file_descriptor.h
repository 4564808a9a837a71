#pragma once
// Opened file-system objects held by their descriptor, so that the object that was
// checked is the object that is used: its metadata and its real path are read
// from the descriptor, not looked up again by name.

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "records/result.h"

namespace tessarune {

// Closes the descriptor when it goes.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  // Hands the descriptor over; this object then holds none.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// open(2) with O_CLOEXEC added; the system's error on failure. A path holding a
// NUL character is refused with EINVAL (the call would read only up to the NUL).
std::expected<FileDescriptor, std::error_code> open_descriptor(const std::filesystem::path& path, int flags);

std::expected<struct stat, std::error_code> stat_descriptor(int fd);

// The path the system holds for the opened object (its link in /proc/self/fd):
// absolute and free of links, whatever path opened it.
std::expected<std::filesystem::path, std::error_code> descriptor_path(int fd);

// Reads from the descriptor's position until the end or until `max_bytes` have
// been read, whichever comes first. `expected_size` (the size the metadata gave)
// sizes the buffer once, so a whole file is read straight into its place.
std::expected<std::string, std::error_code> read_up_to(int fd, std::size_t max_bytes, std::size_t expected_size = 0);

// The last-write time in whole seconds since the Unix epoch; none before it.
std::optional<std::uint64_t> modified_seconds(const struct stat& status);

}  // namespace tessarune
