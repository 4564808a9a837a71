#pragma once
// git's options and operands that name a file or folder to write, in one table:
// "--output" (the diff output of log, show, diff and their kin, archive's archive),
// the folders of format-patch, bugreport and diagnose ("-o", "--output-directory"),
// fast-export's and fast-import's marks files, bundle create's bundle,
// checkout-index's prefix, read-tree's index, index-pack's index, filter-branch's
// scratch folder, and the folders worktree add and clone fill. Each is a write
// target as write_file's are: inside the Allowed Roots and never inside a git folder
// (where a written configuration, todo list or hook would be taken up by a later
// run); and a run that names one is never routine.

#include <filesystem>
#include <string>
#include <vector>

#include "records/result.h"

namespace tessarune {

struct GitWriteTarget {
  std::string shown;  // the argument as written, a separate value after a blank
  std::string path;   // the path as given (relative to the run's folder)
};

// The write targets the arguments of git name.
std::vector<GitWriteTarget> git_write_targets(const std::vector<std::string>& args);

// Each write target of git's arguments checked as a path argument (inside `roots`,
// the canonical Allowed Roots; no sensitive place), and outside every git folder:
// a folder named ".git", or one that holds git's metadata ("HEAD" with "objects" and
// "refs", or with "commondir"), from the target up to its root. Fails with
// "PATH_OUTSIDE_ALLOWED_ROOT: Path argument '<shown>' resolves to '<path>' which is
// inside a git folder" or the path argument's texts.
Result<void> check_git_write_targets(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                                     const std::vector<std::filesystem::path>& roots);

}  // namespace tessarune
