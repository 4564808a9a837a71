#pragma once
// What a folder's git repository says about itself, read through libgit2 without
// any network access: HEAD, the default branch, the remote "origin", the root
// commit, the working-tree status and the repository fingerprint.

#include <filesystem>
#include <optional>
#include <string>

#include "records/repository_state.h"

namespace tessarune {

// At most this many changed paths are listed; the count goes on.
inline constexpr std::size_t kChangedFilesListed = 200;

struct RepoIdentity {
  GitState git;
  // The root commit that the fingerprint covers (the one find_root_commit gives).
  std::optional<std::string> root_commit;
};

// Opens exactly `folder` (never a folder above it). A folder that is no repository
// gives is_repo false and nothing else; each read that fails leaves its own field
// absent, and a status list that cannot be read gives the unknown status with
// "GIT_STATUS_ERROR: <libgit2's message>". Never fails.
RepoIdentity read_repo_identity(const std::filesystem::path& folder);
GitState detect_repo_identity(const std::filesystem::path& folder);

// The first commit without parents met by walking the history from HEAD; none for
// a folder that is no repository, a HEAD without commit, or a history without root.
std::optional<std::string> find_root_commit(const std::filesystem::path& folder);

}  // namespace tessarune
