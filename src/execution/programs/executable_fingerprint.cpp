/*
 * Takes the identity of a program file (canonical path, digest, size, modification time, inode)
 * and later holds the program about to run against it. Both ways open the file first and measure
 * it through that descriptor in one shared helper, so the digest and the metadata belong to the
 * same file. The later check resolves the name again, compares paths, then the measured values,
 * then refuses content that belongs to a forbidden program. What passes is handed on with its
 * descriptor still open.
 */
#include "execution/programs/executable_fingerprint.h"

#include <unistd.h>

#include <system_error>

#include "execution/programs/executable_digest.h"
#include "execution/programs/program_content.h"
#include "execution/programs/trusted_executable.h"
#include "execution/programs/trusted_programs.h"
#include "platform/canonical_path.h"
#include "platform/file_descriptor.h"

namespace tessarune {
namespace {

std::string changed(std::string_view what) {
  return "EXECUTABLE_CHANGED: Executable binary " + std::string(what) + " changed after approval was granted";
}

std::string resolved_elsewhere(const std::filesystem::path& approved, const std::filesystem::path& now) {
  return "EXECUTABLE_CHANGED: Approved executable was '" + path_display_text(approved) +
         "', but post-approval resolution resolved to '" + path_display_text(now) + "'";
}

// The fingerprint of an opened file; READ_BINARY_FAILED when its content cannot be read.
Result<ExecutableFingerprint> fingerprint_of(std::filesystem::path canonical, const OpenedProgram& opened) {
  Result<std::string> digest = executable_sha256(opened.file.get(), opened.status);
  if (!digest) return fail("READ_BINARY_FAILED", digest.error());
  ExecutableFingerprint fingerprint;
  fingerprint.path = std::move(canonical);
  fingerprint.sha256 = std::move(*digest);
  fingerprint.size = static_cast<std::uint64_t>(opened.status.st_size);
  // A time before 1970 is negative and would wrap to a huge unsigned number, so it becomes 0, the
  // value compare() leaves out when it is the approved one.
  fingerprint.mtime = opened.status.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(opened.status.st_mtim.tv_sec) : 0;
  fingerprint.inode = static_cast<std::uint64_t>(opened.status.st_ino);
  return fingerprint;
}

Result<void> compare(const ApprovedExecutable& approved, const ExecutableFingerprint& now) {
  // The first difference decides the message: with an approved digest, new content of another
  // length is reported as a changed hash, not a changed size. An approved size of 0 is still
  // compared, unlike an empty digest or a zero time or inode.
  if (approved.sha256 && !approved.sha256->empty() && *approved.sha256 != now.sha256)
    return fail(changed("SHA-256 hash"));
  if (approved.size && *approved.size != now.size) return fail(changed("size"));
  if (approved.mtime && *approved.mtime != 0 && *approved.mtime != now.mtime)
    return fail(changed("modification time"));
  if (approved.inode && *approved.inode != 0 && *approved.inode != now.inode)
    return fail(changed("filesystem inode"));
  return {};
}

// Whether the file begins as an ELF program does.
bool is_compiled_program(int fd) {
  // Read at offset 0 without moving the descriptor's position. A file shorter than four bytes, or
  // one that starts with "#!", gives false and is started by its path.
  char magic[4] = {};
  return ::pread(fd, magic, sizeof magic, 0) == 4 && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' &&
         magic[3] == 'F';
}

}  // namespace

Result<ExecutableFingerprint> fingerprint_executable(const std::filesystem::path& path) {
  Result<std::filesystem::path> canonical = canonicalize_path(path);
  if (!canonical) return fail("CANONICALIZE_FAILED", canonical.error());
  // Asked only for its error, so that a failed stat is told apart from a failed open.
  std::error_code metadata_error;
  (void)std::filesystem::status(*canonical, metadata_error);
  if (metadata_error) return fail("METADATA_FAILED", os_error_text(metadata_error));
  Result<OpenedProgram> opened = open_program(*canonical);
  if (!opened) return fail("READ_BINARY_FAILED", opened.error());
  return fingerprint_of(std::move(*canonical), *opened);
}

Result<ExecutableToRun> open_executable_unchanged(const ApprovedExecutable& approved, std::string_view program,
                                                  const std::filesystem::path& base) {
  std::filesystem::path resolved = TRY(resolve_trusted_executable(program, base));
  if (!path_equals(resolved, approved.path)) return fail(resolved_elsewhere(approved.path, resolved));
  Result<OpenedProgram> opened = open_program(resolved);
  if (!opened) return fail("READ_BINARY_FAILED", opened.error());
  // The file opened is the one resolved: a link put in its place meanwhile leads elsewhere.
  auto opened_path = descriptor_path(opened->file.get());
  if (!opened_path) return fail("CANONICALIZE_FAILED", os_error_text(opened_path.error()));
  if (!path_equals(*opened_path, resolved)) return fail(resolved_elsewhere(approved.path, *opened_path));
  const ExecutableFingerprint now = TRY(fingerprint_of(resolved, *opened));
  TRY_STATUS(compare(approved, now));
  // Looked up by the values just measured, since the approved size and digest may be absent.
  std::vector<std::string> content_keys = program_keys_with_content(now.size, now.sha256);
  for (const std::string& key : content_keys)
    if (is_forbidden_program(rules_name(key))) return fail(forbidden_program_error(key));
  ExecutableToRun to_run{
      ProgramFile(std::move(resolved), std::move(content_keys), tool_identity(opened->status, now.sha256)),
      std::move(opened->file), false};
  // The descriptor has moved into to_run by now, so it is read from there.
  to_run.start_from_descriptor = is_compiled_program(to_run.file.get());
  return to_run;
}

Result<std::filesystem::path> check_executable_unchanged(const ApprovedExecutable& approved, std::string_view program,
                                                         const std::filesystem::path& base) {
  return TRY(open_executable_unchanged(approved, program, base)).program.path;
}

}  // namespace tessarune
