#pragma once
// Whether a registered workspace's stored root still names the same accessible
// folder inside the Allowed Roots.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"

namespace tessarune {

// The canonical path of `stored_root`, after checking in this order: some root is
// configured ("PATH_OUTSIDE_ALLOWED_ROOT: No Allowed Roots configured"), the root
// resolves (PATH_NOT_FOUND), is a folder (PATH_NOT_A_DIRECTORY), lies inside one of
// the roots that resolve, component by component (PATH_OUTSIDE_ALLOWED_ROOT), and
// resolves to exactly the stored text, so that a folder replaced by a link to
// another place is caught (WORKSPACE_PATH_MUTATED).
// Whether the canonical `path` lies inside one of `roots`, compared component by
// component with each root canonicalised; a root that cannot be resolved is skipped.
bool lies_inside_a_root(const std::filesystem::path& path, const std::vector<std::string>& roots);

// "PATH_OUTSIDE_ALLOWED_ROOT: Workspace path '<path>' is outside configured Allowed Roots".
Failure outside_allowed_roots(std::string_view canonical_text);
// "PATH_OUTSIDE_ALLOWED_ROOT: No Allowed Roots configured".
Failure no_allowed_roots();

Result<std::filesystem::path> validate_workspace_path(std::string_view stored_root,
                                                      const std::vector<std::string>& roots);

}  // namespace tessarune
