#include "mutation/protected_locations.h"

#include <algorithm>
#include <optional>

#include "mutation/ancestor_walk.h"
#include "platform/canonical_path.h"
#include "platform/data_dirs.h"

namespace tessarune {
namespace {

void add_folder(std::vector<std::filesystem::path>& folders, const std::optional<std::filesystem::path>& folder) {
  if (!folder) return;
  auto add = [&](std::filesystem::path form) {
    bool known = std::ranges::any_of(folders, [&](const auto& held) { return path_equals(held, form); });
    if (!known) folders.push_back(std::move(form));
  };
  add(lexically_normalized_path(*folder));
  // A link on the way (a configuration folder kept elsewhere) is seen through, also
  // for a folder that does not exist yet: a path inside it can only be reached once
  // it does, by way of its nearest existing ancestor.
  std::optional<ExistingAncestor> found = find_existing_ancestor(*folder, ExistenceTest::follow_links);
  if (!found) return;
  if (Result<std::filesystem::path> canonical = canonicalize_path(found->ancestor))
    add(append_missing_names(std::move(*canonical), found->missing));
}

}  // namespace

ProtectedLocations ProtectedLocations::of_current_user() {
  std::vector<std::filesystem::path> folders;
  add_folder(folders, product_dir());
  add_folder(folders, legacy_product_dir());
  add_folder(folders, product_data_dir());
  add_folder(folders, product_cache_dir());
  for (const std::filesystem::path& gh : gh_config_dirs()) add_folder(folders, gh);
  return ProtectedLocations(std::move(folders));
}

ProtectedLocations::ProtectedLocations(std::vector<std::filesystem::path> folders) : folders_(std::move(folders)) {}

bool ProtectedLocations::covers(const std::filesystem::path& canonical_path) const {
  return std::ranges::any_of(folders_, [&](const auto& folder) { return path_lies_under(canonical_path, folder); });
}

}  // namespace tessarune
