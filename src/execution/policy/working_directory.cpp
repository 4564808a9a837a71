/*
 * Turns a requested working folder into its canonical path, checking it against the Allowed Roots,
 * the protected places and the file system, and returning at the first check that fails.
 */
#include "execution/policy/working_directory.h"

#include <system_error>

#include "mutation/allowed_roots.h"
#include "mutation/protected_locations.h"
#include "platform/canonical_path.h"

namespace tessarune {

Result<std::filesystem::path> check_working_directory(const std::string& cwd,
                                                      const std::vector<std::string>& allowed_roots) {
  if (allowed_roots.empty()) return fail("PATH_OUTSIDE_ALLOWED_ROOT", "No Allowed Roots configured");
  Result<std::filesystem::path> canonical = canonicalize_path(cwd);
  if (!canonical)
    return fail("PATH_OUTSIDE_ALLOWED_ROOT", "Working directory '" + cwd + "' does not exist or cannot be resolved");
  // Both sides are compared in canonical form, so a root written through a symbolic link still
  // matches a folder whose links were resolved.
  if (!find_containing_root(*canonical, canonicalize_roots(allowed_roots)))
    return fail("PATH_OUTSIDE_ALLOWED_ROOT", "Working directory is outside configured Allowed Roots");
  // Nor may it hold them: a program working there (unpacking an archive, copying a
  // tree) would reach the product's settings.
  if (ProtectedLocations::of_current_user().covers_or_holds(*canonical))
    return fail("SECURITY_BLOCKED", "Working directory '" + cwd + "' is a sensitive location");
  std::error_code error;
  // symlink_status does not follow a link: if the last part of the path has become one since it
  // was resolved, it is no directory and the check fails.
  const std::filesystem::file_status status = std::filesystem::symlink_status(*canonical, error);
  if (error) return fail("Cannot read working directory metadata: " + os_error_text(error));
  if (!std::filesystem::is_directory(status)) return fail("Working directory is not a directory");
  return canonical;
}

}  // namespace tessarune
