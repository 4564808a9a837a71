#pragma once
// Reading files that must be plain regular files: a folder, a device, a pipe or a
// socket is refused without blocking (a pipe is opened non-blocking), and the
// caller may also refuse a link in the last component. The checks are made on the
// opened descriptor, so the file that was checked is the file that is read.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "records/result.h"

namespace tessarune {

enum class LinkPolicy { follow, refuse };

inline constexpr std::string_view kNotARegularFile = "Not a regular file";

// An open regular file; closed when the object goes.
class RegularFile {
 public:
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&&) = delete;
  ~RegularFile();

  // The metadata of the opened file.
  const struct stat& status() const { return status_; }
  // The whole content from the current position.
  Result<std::string> read_all();
  // At most `limit` bytes from the current position (fewer at the end).
  Result<std::string> read_at_most(std::size_t limit);

 private:
  friend Result<RegularFile> open_regular_file_at(int, const std::filesystem::path&, LinkPolicy);
  RegularFile(int fd, const struct stat& status) : fd_(fd), status_(status) {}
  int fd_;
  struct stat status_;
};

// Opens a regular file for reading; fails with the system's description, or with
// "Not a regular file" (also for a link when links are refused).
Result<RegularFile> open_regular_file(const std::filesystem::path& path, LinkPolicy links);
// The same for `path` taken relative to the open folder `folder_fd` (an absolute
// path ignores it).
Result<RegularFile> open_regular_file_at(int folder_fd, const std::filesystem::path& path, LinkPolicy links);

// Opens and reads the whole file.
Result<std::string> read_regular_file(const std::filesystem::path& path, LinkPolicy links);

}  // namespace tessarune
