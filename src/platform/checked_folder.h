#pragma once
// A folder that was checked by its path, held open so that every later step works
// on that folder and not on whatever the path names by then. It is opened name by
// name without following any link (a link met on the way is refused, so a folder
// swapped for a link after the check cannot move a write elsewhere), and the
// descriptor's own path must then be the folder's path.

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "platform/file_descriptor.h"

namespace tessarune {

class CheckedFolder {
 public:
  CheckedFolder(FileDescriptor fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

  // An O_PATH descriptor: a base for the *at calls, not for reading.
  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  FileDescriptor fd_;
  std::filesystem::path path_;
};

// Opens `folder` (absolute, or relative to the current folder) name by name.
// Errors: ELOOP for a link on the way, ENOTDIR for a name that is no folder,
// EINVAL for a ".." or a NUL character in the path, ENOENT for a missing name and
// also when the folder opened no longer sits at `folder` (it was moved meanwhile);
// the system's error otherwise.
std::expected<CheckedFolder, std::error_code> open_checked_folder(const std::filesystem::path& folder);

// The folder `name` inside `folder`, opened the same way: ELOOP when it is a link,
// ENOTDIR when it is no folder.
std::expected<CheckedFolder, std::error_code> open_checked_subfolder(const CheckedFolder& folder,
                                                                     const std::string& name);

// What is at `name` inside the folder, the name itself when it is a link.
std::expected<struct stat, std::error_code> stat_in_folder(const CheckedFolder& folder, const std::string& name);

// Runs with the folder's path just before each open_checked_folder, while it lives
// (tests only: a test swaps a folder for a link exactly there). Restores the
// previous hook after.
class ScopedCheckedFolderHook {
 public:
  explicit ScopedCheckedFolderHook(std::function<void(const std::filesystem::path& folder)> hook);
  ~ScopedCheckedFolderHook();
  ScopedCheckedFolderHook(const ScopedCheckedFolderHook&) = delete;
  ScopedCheckedFolderHook& operator=(const ScopedCheckedFolderHook&) = delete;

 private:
  std::function<void(const std::filesystem::path&)> previous_;
};

}  // namespace tessarune
