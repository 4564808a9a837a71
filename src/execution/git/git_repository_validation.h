#pragma once
// The repository around a run's working directory, as an authenticated git run
// would use it: where its git folders are, whether they and every configuration
// file git reads lie inside the Allowed Roots and pass the allow-list, and which URL
// its remote "origin" has. Validated twice, right before the run, and compared.
// Every other git run has its git folders checked to lie inside the roots.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/result.h"

namespace tessarune {

struct GitRepositoryLayout {
  std::filesystem::path worktree_root;  // the folder that holds ".git"
  std::filesystem::path git_dir;
  std::filesystem::path common_dir;  // equal to git_dir outside linked worktrees
  // "<canonical path>:<sha256>" of each configuration file, joined with "|".
  std::string config_fingerprint;
  std::optional<std::string> origin_url;
};

// What an authenticated run keeps of the layout for the second validation.
struct AuthenticatedGitTarget {
  std::string config_fingerprint;
  std::filesystem::path git_dir;
  std::filesystem::path common_dir;
  std::optional<std::string> origin_url;
};

// Where the repository around `cwd` keeps its metadata: the layout's folders only
// (no fingerprint, no origin), each checked to lie inside the Allowed Roots, with the
// validation's texts. Every git run is checked so, the plain runs included: a ".git"
// file or a "commondir" naming a folder elsewhere would let git read (and write) a
// repository outside the roots. None when no ".git" lies in `cwd` or its folders up
// to its Allowed Root.
Result<std::optional<GitRepositoryLayout>> locate_git_metadata(const std::filesystem::path& cwd,
                                                               const std::vector<std::string>& allowed_roots);

// The metadata of the repository whose ".git" lies in `holder` (which must exist),
// checked as locate_git_metadata checks it.
Result<GitRepositoryLayout> locate_git_metadata_at(const std::filesystem::path& holder,
                                                   const std::vector<std::string>& allowed_roots);

// The whole validation of the authenticated runs: the metadata's place, then every
// configuration file against the allow-list (those of the other git folders the
// repository keeps, its linked worktrees' and submodules', against the list of the
// runs without a token), and the origin. None when no ".git"
// lies in `cwd` or its folders up to its Allowed Root.
Result<std::optional<GitRepositoryLayout>> validate_git_repository(const std::filesystem::path& cwd,
                                                                   const std::vector<std::string>& allowed_roots);

// The folder named by `git_dir`'s "commondir" file, or `git_dir` without one.
Result<std::filesystem::path> resolve_git_common_dir(const std::filesystem::path& git_dir,
                                                     const std::vector<std::string>& allowed_roots);

AuthenticatedGitTarget authenticated_target_of(const std::optional<GitRepositoryLayout>& layout);

// Validates again; fails when the configuration, the git folders or the origin
// differ from `target`.
Result<void> revalidate_git_repository(const AuthenticatedGitTarget& target, const std::filesystem::path& cwd,
                                       const std::vector<std::string>& allowed_roots);

}  // namespace tessarune
