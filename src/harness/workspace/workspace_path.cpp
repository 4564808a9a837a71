/*
 * Checks a stored workspace root against the disk and the configured roots, giving back its
 * canonical path or the first check that failed. validate_workspace_path resolves the text first
 * and passes the canonical form to lies_inside_a_root, which resolves the roots in turn until one
 * contains it. The two failure builders are shared with registration, so both report a refused
 * folder in the same words.
 */
#include "harness/workspace/workspace_path.h"

#include <system_error>

#include "platform/canonical_path.h"

namespace tessarune {

bool lies_inside_a_root(const std::filesystem::path& path, const std::vector<std::string>& roots) {
  for (const std::string& root : roots) {
    // A root that cannot be resolved is skipped.
    Result<std::filesystem::path> canonical_root = canonicalize_path(root);
    if (canonical_root && path_lies_under(path, *canonical_root)) return true;
  }
  return false;
}

Failure outside_allowed_roots(std::string_view canonical_text) {
  return fail("PATH_OUTSIDE_ALLOWED_ROOT",
              "Workspace path '" + std::string(canonical_text) + "' is outside configured Allowed Roots");
}

Failure no_allowed_roots() { return fail("PATH_OUTSIDE_ALLOWED_ROOT", "No Allowed Roots configured"); }

Result<std::filesystem::path> validate_workspace_path(std::string_view stored_root,
                                                      const std::vector<std::string>& roots) {
  if (roots.empty()) return no_allowed_roots();
  Result<std::filesystem::path> canonical = canonicalize_path(std::filesystem::path(stored_root));
  if (!canonical)
    return fail("PATH_NOT_FOUND",
                "Workspace path '" + std::string(stored_root) + "' cannot be resolved: " + canonical.error());
  const std::string canonical_text = path_display_text(*canonical);
  std::error_code error;
  // The error_code overload does not throw, so a folder that cannot be examined is reported as not
  // a directory.
  if (!std::filesystem::is_directory(*canonical, error))
    return fail("PATH_NOT_A_DIRECTORY", "Workspace path '" + canonical_text + "' is not a directory");
  if (!lies_inside_a_root(*canonical, roots)) return outside_allowed_roots(canonical_text);
  // With the root /w, a stored /w/app that has become a link to /w/other still passes the root
  // check; only this comparison of texts catches it.
  if (canonical_text != stored_root)
    return fail("WORKSPACE_PATH_MUTATED", "Stored workspace root '" + std::string(stored_root) + "' now resolves to '" +
                                              canonical_text + "' (symlink substitution detected)");
  return canonical;
}

}  // namespace tessarune
