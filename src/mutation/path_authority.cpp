/*
 * Builds the set of folders a sandbox scope covers and decides whether a requested path falls
 * within it. build_authority_scope makes the roots canonical once; resolve_in_scope then brings
 * each request into canonical form as well, so that both sides of the comparison have their links
 * resolved. A path that does not exist yet is judged through its nearest existing ancestor.
 * Configuration problems come back as "SCOPE_CONFIG_INVALID" texts, refused requests as structured
 * errors carrying the scope and a path.
 */
#include "mutation/path_authority.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "mutation/ancestor_walk.h"
#include "platform/canonical_path.h"

namespace tessarune {
namespace {

// Indexed by the numeric value of SandboxScope, so the order here must follow its enumerators, and
// a new scope needs a name here.
constexpr std::array<std::string_view, 3> kSandboxScopeDisplayNames = {"Workspace", "AllowedRoots", "Device"};

std::unexpected<ScopeBoundaryError> refuse(SandboxScope scope, std::string message, std::string path) {
  return std::unexpected(ScopeBoundaryError{"SCOPE_BOUNDARY", std::move(message), std::move(path), scope});
}

// The canonical form of `requested`, or of its nearest existing ancestor with the
// missing names below it, leaf last.
std::expected<ScopedPath, ScopeBoundaryError> resolve_through_ancestors(
    SandboxScope scope, const std::filesystem::path& requested) {
  const std::string requested_text = path_display_text(requested);
  // The system would read the path only up to a NUL and resolve some other one.
  if (path_holds_nul(requested))
    return refuse(scope, "Path '" + requested_text + "' cannot be canonicalized: path holds a NUL character",
                  requested_text);
  // Say only /w/link exists of /w/link/new/a.txt, and it leads to /data. The existing part becomes
  // /data, the missing names are new and a.txt, and path() gives /data/new/a.txt, which a
  // workspace at /w then refuses.
  std::optional<ExistingAncestor> found = find_existing_ancestor(requested, ExistenceTest::follow_links);
  if (!found) return refuse(scope, "Path '" + requested_text + "' has no resolvable existing ancestor", requested_text);
  Result<std::filesystem::path> canonical = canonicalize_path(found->ancestor);
  if (!canonical) {
    // With no missing names the ancestor is the requested path itself, so the message need not
    // mention an ancestor.
    if (found->missing.empty())
      return refuse(scope, "Path '" + requested_text + "' cannot be canonicalized: " + canonical.error(),
                    requested_text);
    return refuse(scope,
                  "Existing ancestor '" + path_display_text(found->ancestor) +
                      "' cannot be canonicalized: " + canonical.error(),
                  requested_text);
  }
  return ScopedPath{std::move(*canonical), std::move(found->missing)};
}

}  // namespace

std::filesystem::path ScopedPath::path() const { return append_missing_names(existing, missing); }

std::string_view sandbox_scope_display_name(SandboxScope scope) {
  return kSandboxScopeDisplayNames[static_cast<std::size_t>(scope)];
}

Result<std::filesystem::path> canonicalize_root_dir(const std::string& root) {
  Result<std::filesystem::path> canonical = canonicalize_path(root);
  if (!canonical)
    return fail("SCOPE_CONFIG_INVALID",
                "Directory '" + path_display_text(root) + "' cannot be resolved: " + canonical.error());
  std::error_code error;
  // The call also answers false when the status cannot be read, so that case is refused here too.
  if (!std::filesystem::is_directory(*canonical, error))
    return fail("SCOPE_CONFIG_INVALID", "'" + path_display_text(*canonical) + "' is not a directory");
  return canonical;
}

Result<std::vector<std::filesystem::path>> resolve_scope_roots(const std::vector<std::string>& roots) {
  if (roots.empty()) return fail("SCOPE_CONFIG_INVALID", "AllowedRoots scope requires at least one configured root");
  std::vector<std::filesystem::path> kept;
  for (const std::string& root : roots) {
    // One root that cannot be resolved fails the whole list; it is not skipped.
    std::filesystem::path canonical = TRY(canonicalize_root_dir(root));
    // Two configured roots may lead to the same folder, for example through a link. The comparison
    // is made on canonical paths, and the first one keeps its place.
    bool known = std::ranges::any_of(kept, [&](const auto& held) { return path_equals(held, canonical); });
    if (!known) kept.push_back(std::move(canonical));
  }
  return kept;
}

Result<std::vector<std::filesystem::path>> list_device_roots() {
  std::filesystem::path root("/");
  if (!path_exists(root, ExistenceTest::follow_links)) return fail("SCOPE_CONFIG_INVALID", "Could not resolve a device filesystem root");
  return std::vector<std::filesystem::path>{root};
}

Result<AuthorityScope> build_authority_scope(SandboxScope sandbox_scope,
                                             const std::optional<std::filesystem::path>& workspace_root,
                                             const std::vector<std::string>& allowed_roots) {
  AuthorityScope scope;
  scope.sandbox_scope = sandbox_scope;
  switch (sandbox_scope) {
    case SandboxScope::workspace: {
      if (!workspace_root)
        return fail("SCOPE_CONFIG_INVALID", "Workspace scope requires a registered workspace root");
      std::filesystem::path root = TRY(canonicalize_root_dir(workspace_root->native()));
      // The list takes a copy before the path is moved into workspace_root; the other way round it
      // would copy a moved-from path. The other scopes leave workspace_root as it was constructed.
      scope.roots = {root};
      scope.workspace_root = std::move(root);
      break;
    }
    case SandboxScope::allowed_roots:
      scope.roots = TRY(resolve_scope_roots(allowed_roots));
      break;
    case SandboxScope::device:
      scope.roots = TRY(list_device_roots());
      break;
  }
  return scope;
}

// Gives the same verdict as resolve_in_scope, for callers that do not need the resolved path.
std::expected<void, ScopeBoundaryError> resolve_path_in_scope(const AuthorityScope& scope,
                                                              const std::filesystem::path& requested) {
  auto admitted = resolve_in_scope(scope, requested);
  if (!admitted) return std::unexpected(std::move(admitted).error());
  return {};
}

std::expected<ScopedPath, ScopeBoundaryError> resolve_in_scope(const AuthorityScope& scope,
                                                               const std::filesystem::path& requested) {
  // A relative path would depend on the working directory of the process, which the scope knows
  // nothing about.
  if (!requested.is_absolute())
    return refuse(scope.sandbox_scope,
                  "Relative path '" + path_display_text(requested) + "' must be resolved before scope authorization",
                  path_display_text(requested));
  auto scoped = resolve_through_ancestors(scope.sandbox_scope, requested);
  if (!scoped) return std::unexpected(std::move(scoped).error());
  // The device scope skips the comparison with the roots, but relative paths, paths holding a NUL
  // and unresolvable ones have already been refused by now.
  if (scope.sandbox_scope == SandboxScope::device) return std::move(*scoped);
  const std::filesystem::path resolved = scoped->path();
  // Lying under one root is enough. The resolved path is compared, not the requested text, so a
  // link inside a root that leads elsewhere does not count as inside.
  bool inside = std::ranges::any_of(scope.roots, [&](const auto& root) { return path_lies_under(resolved, root); });
  if (inside) return std::move(*scoped);
  // This refusal names the resolved path, so the caller sees where the request really led; the
  // earlier ones carry the path as requested.
  std::string resolved_text = path_display_text(resolved);
  return refuse(scope.sandbox_scope,
                "Path '" + resolved_text + "' is outside the selected " +
                    std::string(sandbox_scope_display_name(scope.sandbox_scope)) + " authority scope",
                resolved_text);
}

}  // namespace tessarune
