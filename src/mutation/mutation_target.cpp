/*
 * Decides whether a path may be created or changed, and for an existing file also hands back the
 * content it judged. The roots are made canonical first; then a new file is judged by its existing
 * parent folder and its name, an existing one by its own canonical path, kind, size, encoding and
 * digest. The first failing check gives the error, so the order of the checks decides which text
 * the caller sees. Nothing is kept between calls, and a result describes the file only as it was
 * during the check.
 */
#include "mutation/mutation_target.h"

#include <sys/stat.h>

#include <cstring>

#include "mutation/allowed_roots.h"
#include "mutation/mutation_policy.h"
#include "platform/canonical_path.h"
#include "platform/checked_folder.h"
#include "platform/regular_file.h"
#include "platform/sha256.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

bool lies_in_a_root(const fs::path& path, const std::vector<fs::path>& roots) {
  return find_containing_root(path, roots).has_value();
}

Result<MutationTarget> check_new_file(const fs::path& requested, const std::vector<fs::path>& roots,
                                      const ProtectedLocations& protected_places) {
  // The name is the requested path's last component: ".", ".." and a trailing
  // separator are no names.
  const std::string name = requested.filename().native();
  fs::path parent = requested.parent_path();
  if (requested.empty() || requested == requested.root_path())
    return fail("PATH_OUTSIDE_ALLOWED_ROOT", "Invalid file path without parent directory");
  // The file itself need not exist, so the parent is what can be made canonical. This resolves
  // links in the folder part before the comparison with the roots.
  auto canonical_parent = canonicalize_path(parent);
  if (!canonical_parent)
    return fail("PATH_OUTSIDE_ALLOWED_ROOT", "Parent directory does not exist or cannot be resolved");
  if (!lies_in_a_root(*canonical_parent, roots))
    return fail("PATH_OUTSIDE_ALLOWED_ROOT", "Parent directory is outside Allowed Roots");
  // The name is joined to the canonical parent without being resolved again, so ".." would lead
  // out of the folder just checked, and a NUL would cut the path short in the stat below.
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name) || name.find('\0') != std::string::npos)
    return fail("UNSUPPORTED_FILE_TYPE", "Invalid file name");
  fs::path target = *canonical_parent / name;
  TRY_STATUS(mutation_file_policy(target, protected_places));
  struct stat status {};
  // This stat follows links and would report a dangling one as missing; the policy check above has
  // to come first because it refuses a link of that name.
  if (::stat(target.c_str(), &status) == 0)
    return fail("FILE_ALREADY_EXISTS", "File already exists. Use patch_file or write_file to modify existing files.");
  return MutationTarget{std::move(target), std::nullopt};
}

Result<MutationTarget> check_existing_file(const fs::path& requested, const std::vector<fs::path>& roots,
                                           const std::optional<std::string>& expected_sha256,
                                           const ProtectedLocations& protected_places) {
  auto canonical = canonicalize_path(requested);
  if (!canonical) return fail("FILE_NOT_FOUND", "Target file does not exist or cannot be resolved");
  if (!lies_in_a_root(*canonical, roots)) return fail("PATH_OUTSIDE_ALLOWED_ROOT", "Target file is outside Allowed Roots");
  // The policy sees the canonical path, so a link with a harmless name is judged by the name and
  // place of the file it leads to.
  TRY_STATUS(mutation_file_policy(*canonical, protected_places));
  struct stat status {};
  // With lstat, a link put in the file's place since it was resolved is seen as a link and refused
  // as not regular, instead of being followed.
  if (::lstat(canonical->c_str(), &status) != 0)
    return fail("FILE_NOT_FOUND", "Cannot read metadata: " + os_error_text(std::error_code(errno, std::system_category())));
  if (!S_ISREG(status.st_mode)) return fail("UNSUPPORTED_FILE_TYPE", "Target path is not a regular file");
  // Exactly 1,000,000 bytes still pass; 1,000,001 do not.
  if (static_cast<std::uint64_t>(status.st_size) > kMutationSizeLimit)
    return fail("WRITE_TOO_LARGE", "Target file exceeds the 1 MB limit");
  // The file read is the file checked: opened through its canonical folder without
  // following any link, and judged again by its descriptor (it may have been
  // replaced since the look above).
  auto folder = open_checked_folder(canonical->parent_path());
  if (!folder) return fail("FILE_NOT_FOUND", "Cannot read file: " + std::string(std::strerror(folder.error().value())));
  auto file = open_regular_file_at(folder->fd(), canonical->filename(), LinkPolicy::refuse);
  if (!file) return fail("FILE_NOT_FOUND", "Cannot read file: " + file.error());
  if (static_cast<std::uint64_t>(file->status().st_size) > kMutationSizeLimit)
    return fail("WRITE_TOO_LARGE", "Target file exceeds the 1 MB limit");
  // One byte over the limit is enough to see that the file grew past it.
  auto content = file->read_at_most(kMutationSizeLimit + 1);
  if (!content) return fail("FILE_NOT_FOUND", "Cannot read file: " + content.error());
  if (content->size() > kMutationSizeLimit) return fail("WRITE_TOO_LARGE", "Target file exceeds the 1 MB limit");
  // A NUL byte is valid UTF-8, so the encoding check below would let it through.
  if (content->find('\0') != std::string::npos)
    return fail("UNSUPPORTED_ENCODING", "Binary/NUL-containing files are blocked");
  if (!is_valid_utf8(*content)) return fail("UNSUPPORTED_ENCODING", "File is not valid UTF-8");
  // The digest is taken from the same bytes that are returned, so the caller goes on with exactly
  // the content that was compared. Without an expected digest, the content is accepted as it is
  // found.
  if (expected_sha256) {
    std::string actual = sha256_hex(*content);
    // The text already begins with its error code, so it is wrapped directly and not through the
    // two-part fail.
    if (actual != *expected_sha256) return std::unexpected(file_changed_error(*expected_sha256, actual));
  }
  return MutationTarget{std::move(*canonical), std::move(*content)};
}

}  // namespace

std::string file_changed_error(std::string_view expected, std::string_view actual) {
  return "FILE_CHANGED: Expected sha256 '" + std::string(expected) + "' does not match current file sha256 '" +
         std::string(actual) + "'. Please re-read the file.";
}

Result<MutationTarget> check_creatable_file(const std::string& path, const std::vector<std::string>& allowed_roots,
                                            bool existing, const std::optional<std::string>& expected_sha256,
                                            const ProtectedLocations& protected_places) {
  std::vector<fs::path> roots = canonicalize_roots(allowed_roots);
  // Having no roots means that nothing may be touched, not that everything may.
  if (roots.empty()) return fail("PATH_OUTSIDE_ALLOWED_ROOT", "No Allowed Roots are configured");
  const fs::path requested(path);
  if (existing) return check_existing_file(requested, roots, expected_sha256, protected_places);
  return check_new_file(requested, roots, protected_places);
}

}  // namespace tessarune
