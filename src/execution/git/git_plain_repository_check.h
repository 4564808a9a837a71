#pragma once
// Everything a git run without a token takes from the repository around its working
// directory, checked before the run: where its git folders are (the ".git" entry,
// "commondir", the object stores its alternates name, "core.worktree", the folder a
// submodule's ".git" file names, which must lie in its superproject's git folder),
// every configuration file git reads for it (the repository's own, each linked
// worktree's and each submodule's, checked out or not) against the plain allow-list,
// the ".gitmodules" file, and then git's own listing of the configuration. The answer is
// a fingerprint of what was read; the run takes it again right before git starts and
// refuses when the two differ.

#include <filesystem>
#include <string>
#include <vector>

#include "execution/runner/process_runner.h"
#include "records/result.h"

namespace tessarune {

// `listing`: the program, descriptor and environment for git's own listing (its
// working folder and arguments are set here).
Result<std::string> check_plain_git_repository(const std::filesystem::path& cwd,
                                               const std::vector<std::string>& allowed_roots,
                                               const ChildCommand& listing);

}  // namespace tessarune
