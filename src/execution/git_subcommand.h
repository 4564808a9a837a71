#pragma once
// The authenticated mode of git: "fetch" and "ls-remote" may read from the
// repository's GitHub remote "origin" (or, for ls-remote, an explicit GitHub
// repository URL) in a few fixed shapes, from a validated repository.

#include <filesystem>
#include <string>
#include <vector>

#include "execution/git_repository_validation.h"
#include "records/result.h"

namespace tessarune {

// Whether a git run is one of the authenticated shapes' subcommands.
bool is_authenticated_git_subcommand(const std::vector<std::string>& args);

// `args` after the program (the subcommand first), the run's canonical working
// directory and the effective Allowed Roots.
Result<AuthenticatedGitTarget> check_git_subcommand(const std::vector<std::string>& args,
                                                    const std::filesystem::path& cwd,
                                                    const std::vector<std::string>& allowed_roots);

}  // namespace tessarune
