#include "mutation/create_directory.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "platform/canonical_path.h"
#include "platform/checked_folder.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) { return "'" + path_display_text(path) + "'"; }

// The scope's admission of the path, as resolved once: the product's own folders
// are never the agent's, whatever the scope.
Result<ScopedPath> admit(const AuthorityScope& scope, const fs::path& path, const ProtectedLocations& protected_places) {
  auto scoped = resolve_in_scope(scope, path);
  if (!scoped) return fail(scoped.error().render());
  if (protected_places.covers(scoped->path())) return fail(std::string(kProtectedPlaceRefusal));
  return std::move(*scoped);
}

Result<CreatedDirectory> existing_directory(const fs::path& canonical) {
  std::error_code error;
  if (!fs::is_directory(canonical, error))
    return fail("DIRECTORY_TARGET_NOT_DIRECTORY", quoted(canonical) + " already exists and is not a directory");
  return CreatedDirectory{path_display_text(canonical), false, true};
}

// Makes the missing names of the admitted path one below the other, starting from
// its existing ancestor opened without following a link, each name made and then
// opened inside the one above it (never through a link: one put there meanwhile
// fails the call). So the folders made are exactly the admitted ones, and the
// answer's path is their canonical path.
Result<CreatedDirectory> create_missing(const ScopedPath& scoped, const fs::path& requested, bool recursive) {
  auto create_failed = [&](int error) {
    return fail("DIRECTORY_CREATE_FAILED", "Could not create " + quoted(requested) + ": " +
                                               os_error_text(std::error_code(error, std::system_category())));
  };
  auto parent_missing = [&] {
    return fail("DIRECTORY_PARENT_MISSING", "Parent " + quoted(requested.parent_path()) + " does not exist");
  };
  if (!recursive) {
    if (requested.parent_path().empty() || requested == requested.root_path() || !requested.has_filename())
      return fail("DIRECTORY_PARENT_MISSING", quoted(requested) + " has no parent directory");
    if (scoped.missing.size() != 1) return parent_missing();
  }
  auto folder = open_checked_folder(scoped.existing);
  if (!folder) {
    const int error = folder.error().value();
    if (!recursive && (error == ENOENT || error == ENOTDIR)) return parent_missing();
    return create_failed(error);
  }
  for (std::size_t i = 0; i < scoped.missing.size(); ++i) {
    const std::string& name = scoped.missing[i].native();
    const bool leaf = i + 1 == scoped.missing.size();
    // A recursive creation accepts a folder made meanwhile by someone else.
    if (::mkdirat(folder->fd(), name.c_str(), 0777) != 0 && (errno != EEXIST || (leaf && !recursive)))
      return create_failed(errno);
    auto made = open_checked_subfolder(*folder, name);
    if (!made) return create_failed(made.error().value());
    folder = std::move(made);
  }
  return CreatedDirectory{path_display_text(scoped.path()), true, false};
}

}  // namespace

Result<void> authorise_directory_path(const AuthorityScope& scope, const fs::path& path,
                                      const ProtectedLocations& protected_places) {
  TRY_STATUS(admit(scope, path, protected_places));
  return {};
}

Result<CreatedDirectory> execute_create_directory(const AuthorityScope& scope, const std::string& path, bool recursive,
                                                  const ProtectedLocations& protected_places) {
  const fs::path requested(path);
  const ScopedPath scoped = TRY(admit(scope, requested, protected_places));
  if (scoped.missing.empty()) return existing_directory(scoped.existing);
  return create_missing(scoped, requested, recursive);
}

}  // namespace tessarune
