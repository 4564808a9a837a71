/*
 * Checks a requested working directory against the allowed roots. Both sides are made canonical
 * before they are compared, so a link counts by where it leads, and the caller gets the canonical
 * path back rather than the text it gave.
 */
#include "execution/working_directory.h"

#include <algorithm>
#include <system_error>

#include "platform/canonical_path.h"

namespace tessarune {

// A root that cannot be resolved is dropped without an error. When none is left,
// check_working_directory finds no match and answers that the directory is outside the roots.
std::vector<std::filesystem::path> canonicalize_roots(const std::vector<std::string>& roots) {
  std::vector<std::filesystem::path> canonical;
  for (const std::string& root : roots)
    if (Result<std::filesystem::path> path = canonicalize_path(root)) canonical.push_back(std::move(*path));
  return canonical;
}

Result<std::filesystem::path> check_working_directory(const std::string& cwd,
                                                      const std::vector<std::string>& allowed_roots) {
  if (allowed_roots.empty()) return fail("PATH_OUTSIDE_ALLOWED_ROOT", "No Allowed Roots configured");
  Result<std::filesystem::path> canonical = canonicalize_path(cwd);
  if (!canonical)
    return fail("PATH_OUTSIDE_ALLOWED_ROOT", "Working directory '" + cwd + "' does not exist or cannot be resolved");
  const std::vector<std::filesystem::path> roots = canonicalize_roots(allowed_roots);
  if (!std::ranges::any_of(roots, [&](const auto& root) { return path_lies_under(*canonical, root); }))
    return fail("PATH_OUTSIDE_ALLOWED_ROOT", "Working directory is outside configured Allowed Roots");
  std::error_code error;
  // The path is canonical by now, so its last part is not expected to be a link.
  const std::filesystem::file_status status = std::filesystem::symlink_status(*canonical, error);
  if (error) return fail("Cannot read working directory metadata: " + os_error_text(error));
  if (!std::filesystem::is_directory(status)) return fail("Working directory is not a directory");
  return canonical;
}

}  // namespace tessarune
