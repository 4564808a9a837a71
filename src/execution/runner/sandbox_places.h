#pragma once
// The places a sandbox covers (the protected folders, the user's runtime folder):
// where each lies now, and the making of one that does not exist yet, before the
// run, so that a run cannot make it and fill it (a mount over a missing place would
// itself make it, in the user's folder).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "records/result.h"

namespace tessarune {

enum class PlaceKind { folder, file, missing };

struct PlaceTarget {
  // Canonical: the place's own canonical path, or, for one that does not exist yet,
  // its nearest existing folder's with the missing names.
  std::filesystem::path path;
  PlaceKind kind = PlaceKind::missing;
};

// None when nothing of the path exists or it cannot be resolved.
std::optional<PlaceTarget> find_place_target(const std::filesystem::path& place);

enum class PlaceMaking { made, not_for_this_user };

// Makes the missing folders down to `target`, each empty and private (0700), never
// through a link: made (or found made meanwhile as a folder), or not for this user
// when the system refuses this user the folder (no access, a read-only file
// system), as it would refuse a run of the user's. Fails with the error otherwise.
std::expected<PlaceMaking, std::error_code> make_private_folders(const std::filesystem::path& target);

}  // namespace tessarune
