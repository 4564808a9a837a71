/*
 * Resolves a place to be covered to its canonical path and kind, and makes the folders of one that
 * is missing. SandboxPlan's cover_places asks find_place_target first, and calls
 * make_private_folders only for a missing target inside a writable folder. The making walks down
 * from the root, each name opened relative to the folder held before it.
 */
#include "execution/runner/sandbox_places.h"

#include <sys/stat.h>

#include <cerrno>

#include "mutation/ancestor_walk.h"
#include "platform/canonical_path.h"
#include "platform/checked_folder.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

PlaceKind kind_at(const fs::path& path) {
  struct stat status {};
  // Every lstat failure counts as missing, not only an absent name.
  if (::lstat(path.c_str(), &status) != 0) return PlaceKind::missing;
  return S_ISDIR(status.st_mode) ? PlaceKind::folder : PlaceKind::file;
}

bool refused_to_this_user(int error) { return error == EACCES || error == EPERM || error == EROFS; }

}  // namespace

std::optional<PlaceTarget> find_place_target(const fs::path& place) {
  std::optional<ExistingAncestor> found = find_existing_ancestor(place, ExistenceTest::follow_links);
  if (!found) return std::nullopt;
  Result<fs::path> canonical = canonicalize_path(found->ancestor);
  if (!canonical) return std::nullopt;
  PlaceTarget target{append_missing_names(std::move(*canonical), found->missing), PlaceKind::missing};
  // If only /home/u exists of /home/u/x/y, the path keeps x/y appended and the kind stays missing.
  if (found->missing.empty()) target.kind = kind_at(target.path);
  return target;
}

std::expected<PlaceMaking, std::error_code> make_private_folders(const fs::path& target) {
  auto current = open_checked_folder("/");
  if (!current) return std::unexpected(current.error());
  for (const fs::path& component : target.relative_path()) {
    const std::string& name = component.native();
    if (name.empty() || name == ".") continue;
    auto next = open_checked_subfolder(*current, name);
    if (!next && next.error() == std::errc::no_such_file_or_directory) {
      // EEXIST means that something took the name since the failed open; the second open decides
      // whether it is a usable folder.
      if (::mkdirat(current->fd(), name.c_str(), 0700) != 0 && errno != EEXIST) {
        // The caller then leaves the place uncovered and goes on, where other errors refuse the
        // run.
        if (refused_to_this_user(errno)) return PlaceMaking::not_for_this_user;
        return std::unexpected(std::error_code(errno, std::system_category()));
      }
      next = open_checked_subfolder(*current, name);
    }
    if (!next) return std::unexpected(next.error());
    current = std::move(next);
  }
  return PlaceMaking::made;
}

}  // namespace tessarune
