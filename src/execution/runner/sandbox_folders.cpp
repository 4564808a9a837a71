/*
 * Ties each host folder to an open descriptor and its device and inode numbers, so that a later
 * look at the same path can tell whether the same folder still lies there. SandboxPlan opens its
 * folders through open_handed_folder and passes their descriptors on by number. After a failed
 * start, moved_folder_refusal repeats that opening against the recorded identities, and
 * held_folder_refusal words the failures of both steps.
 */
#include "execution/runner/sandbox_folders.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/canonical_path.h"
#include "platform/checked_folder.h"
#include "platform/file_descriptor.h"

namespace tessarune {

std::expected<FolderIdentity, std::error_code> identity_of(int fd) {
  auto status = stat_descriptor(fd);
  if (!status) return std::unexpected(status.error());
  return FolderIdentity{status->st_dev, status->st_ino};
}

std::optional<FolderIdentity> folder_identity_at(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  return FolderIdentity{status.st_dev, status.st_ino};
}

std::expected<HandedFolder, std::error_code> open_handed_folder(const std::filesystem::path& folder,
                                                                const std::optional<FolderIdentity>& judged) {
  auto opened = open_checked_folder(folder);
  if (!opened) return std::unexpected(opened.error());
  // The checked folder holds its descriptor; the sandbox's copy is its own.
  OwnedFd fd(::fcntl(opened->fd(), F_DUPFD_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(std::error_code(errno, std::system_category()));
  auto identity = identity_of(fd.get());
  if (!identity) return std::unexpected(identity.error());
  // A different folder put at the same path opens without error, so only this comparison notices
  // it. Without a judged identity, whatever folder opened is accepted.
  if (judged && *judged != *identity) return std::unexpected(std::error_code(ESTALE, std::system_category()));
  return HandedFolder{std::move(fd), folder, *identity};
}

std::string held_folder_refusal(const std::filesystem::path& folder, const std::filesystem::path& cwd,
                                const std::error_code& error) {
  // With cwd /w/a/b, a failure on /w/a gets the working-directory text, and one on /w/c the
  // scope's text with the system's error.
  if (lies_in_folder(cwd, folder))
    return std::string(kHeldFolderRefusalCodes[0]) + "Working directory '" + path_display_text(cwd) +
           "' does not exist or cannot be resolved";
  return std::string(kHeldFolderRefusalCodes[1]) + "Directory '" + path_display_text(folder) +
         "' cannot be resolved: " + os_error_text(error);
}

std::optional<std::string> moved_folder_refusal(const std::vector<HandedFolder>& folders,
                                                const std::filesystem::path& cwd) {
  for (const HandedFolder& folder : folders) {
    auto found = open_handed_folder(folder.path, folder.identity);
    if (!found) return held_folder_refusal(folder.path, cwd, found.error());
  }
  return std::nullopt;
}

bool lies_in_folder(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const std::string& text = path.native();
  const std::string& prefix = folder.native();
  // The general test below would look for a slash at index 1 and so reject /usr.
  if (prefix == "/") return !text.empty() && text.front() == '/';
  // The character after the prefix must be a slash: /a/bc is not in /a/b, as index 4 holds 'c'.
  // The comparison is textual, so a folder written with a trailing slash would not match its
  // children.
  return text.starts_with(prefix) && (text.size() == prefix.size() || text[prefix.size()] == '/');
}

}  // namespace tessarune
