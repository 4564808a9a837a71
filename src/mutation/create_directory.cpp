#include "mutation/create_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "mutation/ancestor_walk.h"
#include "platform/canonical_path.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) { return "'" + path_display_text(path) + "'"; }

constexpr std::string_view kProtectedPlace = "SENSITIVE_FILE_BLOCKED: Sensitive file type is blocked by policy";

// The path as it resolves: its nearest existing ancestor's canonical form with the
// missing names appended.
std::optional<fs::path> resolved_form(const fs::path& requested) {
  std::optional<ExistingAncestor> found = find_existing_ancestor(requested, ExistenceTest::follow_links);
  if (!found) return std::nullopt;
  auto canonical = canonicalize_path(found->ancestor);
  if (!canonical) return std::nullopt;
  return append_missing_names(*canonical, found->missing);
}

}  // namespace

Result<void> authorise_directory_path(const AuthorityScope& scope, const fs::path& path,
                                      const ProtectedLocations& protected_places) {
  auto inside = resolve_path_in_scope(scope, path);
  if (!inside) return fail(inside.error().render());
  // The product's own folders are never the agent's, whatever the scope.
  if (std::optional<fs::path> resolved = resolved_form(path); resolved && protected_places.covers(*resolved))
    return fail(std::string(kProtectedPlace));
  return {};
}

namespace {

Result<void> authorise(const AuthorityScope& scope, const fs::path& path, const ProtectedLocations& protected_places) {
  return authorise_directory_path(scope, path, protected_places);
}

Result<CreatedDirectory> create_new(const AuthorityScope& scope, const fs::path& requested, bool recursive,
                                    const ProtectedLocations& protected_places) {
  if (!recursive) {
    const fs::path parent = requested.parent_path();
    if (parent.empty() || requested == requested.root_path() || !requested.has_filename())
      return fail("DIRECTORY_PARENT_MISSING", quoted(requested) + " has no parent directory");
    struct stat parent_status {};
    if (::stat(parent.c_str(), &parent_status) != 0 || !S_ISDIR(parent_status.st_mode))
      return fail("DIRECTORY_PARENT_MISSING", "Parent " + quoted(parent) + " does not exist");
    if (::mkdir(requested.c_str(), 0777) != 0)
      return fail("DIRECTORY_CREATE_FAILED",
                  "Could not create " + quoted(requested) + ": " + os_error_text(std::error_code(errno, std::system_category())));
  } else {
    std::error_code error;
    fs::create_directories(requested, error);
    if (error) return fail("DIRECTORY_CREATE_FAILED", "Could not create " + quoted(requested) + ": " + os_error_text(error));
  }
  auto canonical = canonicalize_path(requested);
  if (!canonical)
    return fail("DIRECTORY_RESOLVE_FAILED", "Could not resolve created directory " + quoted(requested) + ": " + canonical.error());
  if (auto inside = authorise(scope, *canonical, protected_places); !inside) {
    // Only the folder this call made; parents made on the way stay.
    ::rmdir(canonical->c_str());
    return std::unexpected(inside.error());
  }
  return CreatedDirectory{path_display_text(*canonical), true, false};
}

}  // namespace

Result<CreatedDirectory> execute_create_directory(const AuthorityScope& scope, const std::string& path, bool recursive,
                                                  const ProtectedLocations& protected_places) {
  const fs::path requested(path);
  TRY_STATUS(authorise(scope, requested, protected_places));
  struct stat status {};
  if (::stat(requested.c_str(), &status) != 0) return create_new(scope, requested, recursive, protected_places);
  auto canonical = canonicalize_path(requested);
  if (!canonical) return fail("DIRECTORY_RESOLVE_FAILED", "Could not resolve " + quoted(requested) + ": " + canonical.error());
  TRY_STATUS(authorise(scope, *canonical, protected_places));
  if (!fs::is_directory(*canonical))
    return fail("DIRECTORY_TARGET_NOT_DIRECTORY", quoted(*canonical) + " already exists and is not a directory");
  return CreatedDirectory{path_display_text(*canonical), false, true};
}

}  // namespace tessarune
