/*
 * Decides whether a requested path lies inside a configured root and returns its canonical form
 * with that root. Checks on the path's text come first, then the roots are made canonical, then
 * the path; one without a canonical form is judged by its nearest existing ancestor. Both sides
 * are compared in canonical form, so a symbolic link inside a root does not make its outside
 * target count as inside.
 */
#include "mutation/allowed_roots.h"

#include <algorithm>

#include "mutation/ancestor_walk.h"
#include "platform/canonical_path.h"

namespace tessarune {
namespace {

constexpr std::string_view kOutsideCode = "PATH_OUTSIDE_ALLOWED_ROOT";

// Whole components are compared, so /srv/a..b passes while /srv/x/../y is refused, even if it
// would end inside a root.
bool has_parent_reference(const std::filesystem::path& path) {
  return std::ranges::any_of(path, [](const std::filesystem::path& component) { return component == ".."; });
}

Result<std::filesystem::path> containing_root(const std::filesystem::path& canonical,
                                              const std::vector<std::filesystem::path>& roots) {
  std::optional<std::filesystem::path> root = find_containing_root(canonical, roots);
  if (!root) return fail(kOutsideCode, "Path is outside Allowed Roots");
  return std::move(*root);
}

}  // namespace

std::vector<std::filesystem::path> canonicalize_roots(const std::vector<std::string>& roots) {
  std::vector<std::filesystem::path> canonical_roots;
  canonical_roots.reserve(roots.size());
  for (const std::string& root : roots) {
    if (Result<std::filesystem::path> canonical = canonicalize_path(root)) canonical_roots.push_back(std::move(*canonical));
  }
  return canonical_roots;
}

std::optional<std::filesystem::path> find_containing_root(const std::optional<std::filesystem::path>& canonical_path,
                                                          const std::vector<std::filesystem::path>& canonical_roots) {
  if (!canonical_path) return std::nullopt;
  // With nested roots the order decides: for /srv/app/x and the roots /srv, /srv/app, the answer
  // is /srv.
  for (const std::filesystem::path& root : canonical_roots)
    if (path_lies_under(*canonical_path, root)) return root;
  return std::nullopt;
}

Result<ResolvedPath> resolve_in_allowed_roots(const std::string& requested,
                                              const std::vector<std::string>& allowed_roots) {
  const std::filesystem::path path(requested);
  if (!path.is_absolute()) return fail("INVALID_ARGUMENT", "Path must be absolute");
  // The system would read the path only up to the NUL and resolve some other one.
  if (path_holds_nul(path)) return fail("INVALID_ARGUMENT", "Path must not contain a NUL character");
  if (has_parent_reference(path)) return fail(kOutsideCode, "Parent traversal is not permitted");
  const std::vector<std::filesystem::path> roots = canonicalize_roots(allowed_roots);
  if (roots.empty()) return fail(kOutsideCode, "No Allowed Roots are configured");

  if (Result<std::filesystem::path> canonical = canonicalize_path(path)) {
    std::filesystem::path root = TRY(containing_root(*canonical, roots));
    return ResolvedPath{std::move(*canonical), std::move(root), true};
  }
  // A dangling link as the last name counts as existing, so the lookup stops at it and the next
  // step refuses it. Taken for a missing name, it would pass under its parent's root although its
  // target may lie elsewhere.
  std::optional<ExistingAncestor> found = find_existing_ancestor(path, ExistenceTest::final_name_itself);
  if (!found) return fail(kOutsideCode, "Cannot resolve an existing ancestor");
  Result<std::filesystem::path> ancestor = canonicalize_path(found->ancestor);
  if (!ancestor) return fail(kOutsideCode, "Existing ancestor cannot be safely resolved");
  // The missing names hold no "..", so the path stays under the ancestor's root.
  std::filesystem::path root = TRY(containing_root(*ancestor, roots));
  // If /srv/app exists and is canonical, /srv/app/new/a.txt is checked as /srv/app and comes back
  // with new and a.txt appended and exists false.
  return ResolvedPath{append_missing_names(std::move(*ancestor), found->missing), std::move(root), false};
}

}  // namespace tessarune
