#pragma once
// The allow-list of a repository's configuration for the git runs without a token:
// the settings an everyday repository carries (core options, identity, branches and
// their upstreams, remotes reached over https, ssh, git or a local path inside the
// Allowed Roots, submodules, pull, push, fetch, merge, diff, status, log, colour,
// advice, pack and lfs options) and nothing that names a program, a filter, a driver,
// an alias, a credential, a proxy, a place outside the roots or another file to read
// (include.path, includeIf.<condition>.path: what git would find there, and whether
// the condition holds, depends on the run).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"

namespace tessarune {

// Where the entries that name places are resolved and must lie.
struct GitConfigPlaces {
  std::vector<std::string> allowed_roots;
  std::filesystem::path git_dir;        // core.worktree is relative to it
  std::filesystem::path worktree_root;  // a relative local remote is relative to it
};

// One entry: `section` in lower case, the subsection and key as written.
Result<void> check_plain_git_config_entry(std::string_view section, std::optional<std::string_view> subsection,
                                          std::string_view key, std::string_view value, const GitConfigPlaces& places);

// "SECURITY_BLOCKED: Git repository metadata is outside Allowed Roots (<what>: <path>)".
Failure metadata_outside_roots(std::string_view what, const std::filesystem::path& path);

// Whether `path` (absolute, or relative to `base`), with the links of its existing part
// resolved, lies inside the Allowed Roots; its resolved form in `resolved`.
bool resolves_inside_roots(const std::filesystem::path& path, const std::filesystem::path& base,
                           const std::vector<std::string>& allowed_roots, std::filesystem::path& resolved);

}  // namespace tessarune
