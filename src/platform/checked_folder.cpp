/*
 * Walks a path one name at a time, each name opened relative to the descriptor of the folder
 * before it, and ends with a descriptor pinned to the folder reached. open_checked_folder starts
 * the walk at "/" or the current folder and compares the final descriptor's path with the one
 * asked for; open_checked_subfolder takes a single further step from a folder already held. The
 * test hook is process-wide state guarded by hook_mutex.
 */
#include "platform/checked_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "platform/canonical_path.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

std::mutex hook_mutex;
std::function<void(const fs::path&)>& installed_hook() {
  static std::function<void(const fs::path&)> hook;
  return hook;
}

// The hook is copied under the lock and called after its release, so a hook may itself open a
// checked folder or install another hook without blocking on the mutex.
void run_hook(const fs::path& folder) {
  std::function<void(const fs::path&)> hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = installed_hook();
  }
  if (hook) hook(folder);
}

std::unexpected<std::error_code> failure(int error) {
  return std::unexpected(std::error_code(error, std::system_category()));
}

// The folder `name` inside `parent`, never through a link.
std::expected<FileDescriptor, std::error_code> open_folder_in(int parent, const std::string& name) {
  int fd;
  do {
    // With O_PATH, O_NOFOLLOW does not fail on a link but opens the link itself, so the kind has
    // to be tested on the descriptor afterwards.
    fd = ::openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failure(errno);
  FileDescriptor opened(fd);
  auto status = stat_descriptor(opened.get());
  if (!status) return std::unexpected(status.error());
  // Tested before the folder check, since a link is no folder either and would otherwise be
  // reported as ENOTDIR instead of ELOOP.
  if (S_ISLNK(status->st_mode)) return failure(ELOOP);
  if (!S_ISDIR(status->st_mode)) return failure(ENOTDIR);
  return opened;
}

}  // namespace

std::expected<CheckedFolder, std::error_code> open_checked_folder(const fs::path& folder) {
  run_hook(folder);
  if (folder.empty()) return failure(ENOENT);
  if (path_holds_nul(folder)) return failure(EINVAL);
  auto current = open_descriptor(folder.is_absolute() ? fs::path("/") : fs::path("."), O_PATH | O_DIRECTORY);
  if (!current) return std::unexpected(current.error());
  for (const fs::path& component : folder.relative_path()) {
    const std::string& name = component.native();
    if (name.empty() || name == ".") continue;
    // The path must name its folder directly; a ".." would climb out of what was checked.
    if (name == "..") return failure(EINVAL);
    auto next = open_folder_in(current->get(), name);
    if (!next) return std::unexpected(next.error());
    // The parent stays open until its child has been opened from it; this assignment then closes
    // it, so the walk holds at most two descriptors.
    current = std::move(next);
  }
  // The folder reached must still be the one at that path: one of its folders may
  // have been moved while the names were opened.
  fs::path expected = folder;
  if (!expected.is_absolute()) {
    std::error_code error;
    expected = fs::current_path(error) / folder;
    if (error) return std::unexpected(error);
  }
  auto reached = descriptor_path(current->get());
  if (!reached) return std::unexpected(reached.error());
  // A relative "a/b" opened from "/work" must be reached as "/work/a/b". The comparison ignores
  // "." components and trailing separators, which the walk skipped as well.
  if (!path_equals(*reached, expected)) return failure(ENOENT);
  return CheckedFolder(std::move(*current), folder);
}

std::expected<CheckedFolder, std::error_code> open_checked_subfolder(const CheckedFolder& folder,
                                                                     const std::string& name) {
  // `name` must be one plain component: O_NOFOLLOW guards only the last one, so links in the
  // earlier parts of "a/b" would be followed.
  auto opened = open_folder_in(folder.fd(), name);
  if (!opened) return std::unexpected(opened.error());
  return CheckedFolder(std::move(*opened), folder.path() / name);
}

std::expected<struct stat, std::error_code> stat_in_folder(const CheckedFolder& folder, const std::string& name) {
  struct stat status {};
  if (::fstatat(folder.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return failure(errno);
  return status;
}

// Each object keeps the hook it displaced, so nested ones must end in reverse order of creation
// for the right hook to come back.
ScopedCheckedFolderHook::ScopedCheckedFolderHook(std::function<void(const fs::path& folder)> hook) {
  std::lock_guard lock(hook_mutex);
  previous_ = std::exchange(installed_hook(), std::move(hook));
}

ScopedCheckedFolderHook::~ScopedCheckedFolderHook() {
  std::lock_guard lock(hook_mutex);
  installed_hook() = std::move(previous_);
}

}  // namespace tessarune
