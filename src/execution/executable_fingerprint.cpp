/*
 * Takes the identity of a program file and compares it with the one approved earlier. The check
 * resolves the program name afresh, requires the same path, and only then fingerprints the file
 * and compares the approved values one by one. The first difference ends the check with an error,
 * and a path is returned only when none is found.
 */
#include "execution/executable_fingerprint.h"

#include <system_error>

#include "execution/trusted_executable.h"
#include "platform/canonical_path.h"
#include "platform/regular_file.h"
#include "platform/sha256.h"

namespace tessarune {
namespace {

// The text carries its own code, so callers hand it to fail as a single argument.
std::string changed(std::string_view what) {
  return "EXECUTABLE_CHANGED: Executable binary " + std::string(what) + " changed after approval was granted";
}

}  // namespace

Result<ExecutableFingerprint> fingerprint_executable(const std::filesystem::path& path) {
  Result<std::filesystem::path> canonical = canonicalize_path(path);
  if (!canonical) return fail("CANONICALIZE_FAILED", canonical.error());
  // The error_code overload keeps status from throwing; a failure here gets its own code before
  // the file is opened.
  std::error_code metadata_error;
  (void)std::filesystem::status(*canonical, metadata_error);
  if (metadata_error) return fail("METADATA_FAILED", os_error_text(metadata_error));
  Result<RegularFile> file = open_regular_file(*canonical, LinkPolicy::follow);
  if (!file) return fail("READ_BINARY_FAILED", file.error());
  // Taken from the opened file and not from the path, so that a file put in its place meanwhile
  // cannot mix its metadata with this content.
  const struct stat& status = file->status();
  Result<std::string> content = file->read_all();
  if (!content) return fail("READ_BINARY_FAILED", content.error());
  ExecutableFingerprint fingerprint;
  // The canonical path is moved away only here, after its last use.
  fingerprint.path = std::move(*canonical);
  fingerprint.sha256 = sha256_hex(*content);
  fingerprint.size = static_cast<std::uint64_t>(status.st_size);
  // A time before 1970 is negative and would wrap to a huge unsigned number, so it becomes 0.
  fingerprint.mtime = status.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(status.st_mtim.tv_sec) : 0;
  fingerprint.inode = static_cast<std::uint64_t>(status.st_ino);
  return fingerprint;
}

Result<std::filesystem::path> check_executable_unchanged(const ApprovedExecutable& approved, std::string_view program,
                                                         const std::filesystem::path& base) {
  std::filesystem::path resolved = TRY(resolve_trusted_executable(program, base));
  // Compared before the file is read: another path is refused even if its content is identical.
  if (!path_equals(resolved, approved.path))
    return fail("EXECUTABLE_CHANGED", "Approved executable was '" + path_display_text(approved.path) +
                                          "', but post-approval resolution resolved to '" +
                                          path_display_text(resolved) + "'");
  const ExecutableFingerprint now = TRY(fingerprint_executable(resolved));
  // The digest goes first, so a file with new content is reported by its hash even when its size
  // and time differ as well.
  if (approved.sha256 && !approved.sha256->empty() && *approved.sha256 != now.sha256) return fail(changed("SHA-256 hash"));
  // Unlike the time and the inode, an approved size of 0 is a real value and is compared.
  if (approved.size && *approved.size != now.size) return fail(changed("size"));
  if (approved.mtime && *approved.mtime != 0 && *approved.mtime != now.mtime)
    return fail(changed("modification time"));
  if (approved.inode && *approved.inode != 0 && *approved.inode != now.inode)
    return fail(changed("filesystem inode"));
  return resolved;
}

}  // namespace tessarune
