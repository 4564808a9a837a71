#pragma once
// The git folders a repository keeps inside its own besides the one a run uses: each
// linked worktree's under "worktrees/", and each submodule's under "modules/", at any
// depth and whether its working folder is there or not ("git submodule update" and
// "git worktree" take them up again), with the configuration files git reads in each.

#include <filesystem>
#include <string>
#include <vector>

#include "records/result.h"

namespace tessarune {

struct OtherGitFolder {
  std::filesystem::path git_dir;
  bool submodule = false;  // a submodule's own git folder (else a linked worktree's)
  // The configuration files git may read for it, whether they exist or not.
  std::vector<std::filesystem::path> config_files;
};

// Those of the repository whose shared git folder is `common_dir`, but `own_git_dir`
// (the run's, whose files are checked with the repository's). A submodule's folder
// is one holding "HEAD" or "config"; every other folder under "modules/" may hold
// one further down (a submodule's name may hold "/"). A "commondir" in a submodule's
// folder must name a folder inside the Allowed Roots (the validation's texts), whose
// files are read too. Fails with "SECURITY_BLOCKED: Git submodules nest too deep at
// <folder>" beyond the depth or the number of folders a repository plausibly has.
Result<std::vector<OtherGitFolder>> other_git_folders(const std::filesystem::path& common_dir,
                                                      const std::filesystem::path& own_git_dir,
                                                      const std::vector<std::string>& allowed_roots);

}  // namespace tessarune
