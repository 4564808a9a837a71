/*
 * Splits a path into its existing front part and the missing names behind it, then joins such
 * names onto a base again. The walk drops one trailing name per round and asks path_exists about
 * the rest, so both share the caller's choice of link handling.
 */
#include "mutation/ancestor_walk.h"

#include <algorithm>
#include <system_error>

namespace tessarune {

bool path_exists(const std::filesystem::path& path, ExistenceTest test) {
  std::error_code error;
  std::filesystem::file_status status = test == ExistenceTest::follow_links
                                            ? std::filesystem::status(path, error)
                                            : std::filesystem::symlink_status(path, error);
  // A failed query, such as a denied lookup, counts as absent.
  return !error && std::filesystem::exists(status);
}

std::optional<ExistingAncestor> find_existing_ancestor(const std::filesystem::path& requested, ExistenceTest test) {
  // The path as written is asked first: a trailing separator makes the system
  // resolve a final link, which the bare name would not.
  if (path_exists(requested, test)) return ExistingAncestor{requested, {}};
  std::vector<std::filesystem::path> names;
  for (const std::filesystem::path& component : requested.relative_path()) {
    if (component.empty() || component == ".") continue;
    names.push_back(component);
  }
  const std::filesystem::path root = requested.root_path();
  std::vector<std::filesystem::path> missing;
  // With only /a existing, /a/b/c collects c, then b, stops at /a and reverses to {b, c}.
  for (std::size_t kept = names.size(); kept > 0; --kept) {
    const std::filesystem::path& name = names[kept - 1];
    // Only a ".." below the ancestor ends the walk; one inside the kept part is left for the
    // system to resolve.
    if (name == "..") return std::nullopt;
    missing.push_back(name);
    std::filesystem::path current = root;
    for (std::size_t i = 0; i + 1 < kept; ++i) current /= names[i];
    // A relative path has no root, so current is empty once its first name is dropped.
    if (!current.empty() && path_exists(current, test)) {
      std::ranges::reverse(missing);
      return ExistingAncestor{std::move(current), std::move(missing)};
    }
  }
  return std::nullopt;
}

std::filesystem::path append_missing_names(std::filesystem::path canonical_ancestor,
                                           const std::vector<std::filesystem::path>& missing) {
  for (const std::filesystem::path& name : missing) canonical_ancestor /= name;
  return canonical_ancestor;
}

}  // namespace tessarune
