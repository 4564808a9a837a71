#pragma once
// The authenticated mode of git: "fetch" and "ls-remote" may read from the
// repository's GitHub remote "origin" (or, for ls-remote, an explicit GitHub
// repository URL) in a few fixed shapes, from a validated repository.

#include <filesystem>
#include <string>
#include <vector>

#include "execution/git/git_repository_validation.h"
#include "records/result.h"

namespace tessarune {

// Whether a git run is one of the authenticated shapes' subcommands.
bool is_authenticated_git_subcommand(const std::vector<std::string>& args);

// Whether a git run is an authenticated run: one of those subcommands, unless its
// target is a repository on this machine (a path, a file:// URL, or a remote of the
// repository around `cwd` whose URL is one), which needs no token: such a fetch or
// ls-remote is judged as every other git run is.
bool is_authenticated_git_run(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                              const std::vector<std::string>& allowed_roots);

// `args` after the program (the subcommand first), the run's canonical working
// directory and the effective Allowed Roots.
Result<AuthenticatedGitTarget> check_git_subcommand(const std::vector<std::string>& args,
                                                    const std::filesystem::path& cwd,
                                                    const std::vector<std::string>& allowed_roots);

}  // namespace tessarune
