#pragma once
// The Allowed Roots as the file tools see them: canonical folders, the root that
// contains a path, and the resolution of a requested path inside them (also of a
// path that does not exist yet). Containment is decided on canonical paths,
// component by component.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/result.h"

namespace tessarune {

// Each root canonical, in order; a root that cannot be canonicalised is left out
// without a message.
std::vector<std::filesystem::path> canonicalize_roots(const std::vector<std::string>& roots);

// The first of `canonical_roots` (in order) that contains `canonical_path`; none
// without a path or when no root contains it. A root contains itself.
std::optional<std::filesystem::path> find_containing_root(const std::optional<std::filesystem::path>& canonical_path,
                                                          const std::vector<std::filesystem::path>& canonical_roots);

struct ResolvedPath {
  // The canonical path; for a path that does not exist yet, the canonical nearest
  // existing ancestor with the missing names appended in their order.
  std::filesystem::path path;
  // The first canonical Allowed Root that contains it.
  std::filesystem::path root;
  // False when the path was resolved through an ancestor.
  bool exists = false;
};

// Resolves `requested` inside `allowed_roots`. Refusals, in order:
// "INVALID_ARGUMENT: Path must be absolute", "INVALID_ARGUMENT: Path must not contain
// a NUL character", "PATH_OUTSIDE_ALLOWED_ROOT: Parent traversal is not permitted"
// (any ".." component), "PATH_OUTSIDE_ALLOWED_ROOT: No Allowed Roots are configured",
// then "PATH_OUTSIDE_ALLOWED_ROOT: " with "Path is outside Allowed Roots", "Cannot
// resolve an existing ancestor" or "Existing ancestor cannot be safely resolved" (an
// ancestor that exists by its own name, a dangling link for one, but has no
// canonical form). No system error reaches these texts.
Result<ResolvedPath> resolve_in_allowed_roots(const std::string& requested, const std::vector<std::string>& allowed_roots);

}  // namespace tessarune
