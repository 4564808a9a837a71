/*
 * Lists the git folders that sit inside a repository's shared git folder, each with the
 * configuration files to check in it. Linked worktrees are read one level deep under "worktrees",
 * submodules recursively under "modules", where each submodule brings its own worktrees and nested
 * submodules. One FolderWalk passes by reference through every step and gathers the results, the
 * folders already taken and the running count. A failure anywhere ends the whole walk, so a caller
 * never gets a partial list with it.
 */
#include "execution/git/git_folders.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "execution/git/git_repository_validation.h"
#include "platform/canonical_path.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

// Submodules within submodules, and the folders of their names, this deep; no more
// folders than this under "modules/" in all.
constexpr int kDeepestSubmoduleFolder = 16;
constexpr std::size_t kMostSubmoduleFolders = 4096;

struct FolderWalk {
  const std::vector<std::string>& allowed_roots;
  fs::path own_git_dir;
  std::vector<OtherGitFolder> found;
  std::set<fs::path> seen;  // the canonical folders taken, so that links make no loop
  // Rises before the check against `seen`, so a folder reached twice through links counts twice.
  std::size_t folders = 0;
};

Failure nested_too_deep(const fs::path& folder) {
  return fail("SECURITY_BLOCKED", "Git submodules nest too deep at " + path_display_text(folder));
}

// Looks at the entry itself and not at a link's target, so a dangling link counts as there.
bool entry_exists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// The folders in `folder` (links to folders included, as git follows them), in name order.
std::vector<fs::path> folders_in(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code type_error;
    if (it->is_directory(type_error)) found.push_back(it->path());
  }
  std::ranges::sort(found);
  return found;
}

bool is_own_git_dir(const fs::path& folder, const FolderWalk& walk) {
  Result<fs::path> canonical = canonicalize_path(folder);
  return canonical && path_equals(*canonical, walk.own_git_dir);
}

void add_linked_worktrees(const fs::path& git_dir, FolderWalk& walk) {
  for (const fs::path& folder : folders_in(git_dir / "worktrees"))
    if (!is_own_git_dir(folder, walk)) walk.found.push_back({folder, false, {folder / "config.worktree"}});
}

Result<void> add_submodule_folder(const fs::path& folder, FolderWalk& walk) {
  add_linked_worktrees(folder, walk);
  // The worktrees are added before this return, so they are listed even when the submodule is the
  // run's own.
  if (is_own_git_dir(folder, walk)) return {};
  OtherGitFolder submodule{folder, true, {folder / "config", folder / "config.worktree"}};
  const fs::path common = TRY(resolve_git_common_dir(folder, walk.allowed_roots));
  if (!path_equals(common, folder)) {
    submodule.config_files.push_back(common / "config");
    submodule.config_files.push_back(common / "config.worktree");
  }
  walk.found.push_back(std::move(submodule));
  return {};
}

Result<void> walk_submodule_folders(const fs::path& folder, int depth, FolderWalk& walk) {
  for (const fs::path& entry : folders_in(folder)) {
    Result<fs::path> canonical = canonicalize_path(entry);
    if (!canonical) continue;
    // Depth starts at 0, so folders at depths 0 to 15 are taken and one at 16 fails.
    if (depth >= kDeepestSubmoduleFolder || ++walk.folders > kMostSubmoduleFolders) return nested_too_deep(entry);
    if (!walk.seen.insert(*canonical).second) continue;
    if (entry_exists(entry / "HEAD") || entry_exists(entry / "config")) {
      TRY_STATUS(add_submodule_folder(entry, walk));
      TRY_STATUS(walk_submodule_folders(entry / "modules", depth + 1, walk));
    } else {
      // A plain folder is part of a submodule's name: for "modules/lib/foo", "lib" is passed at
      // depth 0 and "foo" found at depth 1.
      TRY_STATUS(walk_submodule_folders(entry, depth + 1, walk));
    }
  }
  return {};
}

}  // namespace

Result<std::vector<OtherGitFolder>> other_git_folders(const fs::path& common_dir, const fs::path& own_git_dir,
                                                      const std::vector<std::string>& allowed_roots) {
  FolderWalk walk{allowed_roots, own_git_dir, {}, {}, 0};
  add_linked_worktrees(common_dir, walk);
  TRY_STATUS(walk_submodule_folders(common_dir / "modules", 0, walk));
  return std::move(walk.found);
}

}  // namespace tessarune
