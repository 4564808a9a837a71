#pragma once
// The configuration files that a git run without a token reads from a repository,
// each checked against the plain allow-list twice: line by line as written, and as
// libgit2 reads it. An include of another file is refused like any other entry off
// the list.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "execution/git/git_plain_config_allowlist.h"
#include "records/result.h"

namespace tessarune {

struct CheckedGitConfig {
  // Per file named: "<canonical path>:<sha256>", or "<path>:absent" for a missing one.
  std::vector<std::string> fingerprint;
  std::set<std::filesystem::path> files;  // the canonical paths of the files read
};

// Checks the file at `path` (nothing when it does not exist).
Result<void> check_plain_git_config_file(const std::filesystem::path& path, const GitConfigPlaces& places,
                                         CheckedGitConfig& checked);

}  // namespace tessarune
