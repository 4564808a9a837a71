/*
 * Joins the allowed roots and the protected places into one object that answers whether a read may
 * touch a path. begin_read resolves the requested path first and builds the ReadReach second, then
 * hands both on in a ReadStart, so later checks use the same roots and places.
 */
#include "mutation/read_reach.h"

#include "mutation/allowed_roots.h"
#include "platform/canonical_path.h"

namespace tessarune {

ReadReach ReadReach::of(const std::vector<std::string>& effective_roots, ProtectedLocations protected_places) {
  return ReadReach(canonicalize_roots(effective_roots), std::move(protected_places));
}

ReadReach::ReadReach(std::vector<std::filesystem::path> canonical_roots, ProtectedLocations protected_places)
    : roots_(std::move(canonical_roots)), protected_(std::move(protected_places)) {}

std::optional<std::filesystem::path> ReadReach::containing_root(
    const std::optional<std::filesystem::path>& canonical) const {
  return find_containing_root(canonical, roots_);
}

bool ReadReach::reaches(const std::filesystem::path& canonical) const {
  return containing_root(canonical).has_value() && !is_protected(canonical);
}

ReadPolicyVerdict ReadReach::verdict(const std::filesystem::path& path) const {
  // Asked before the name rules, since a "notes.md" in a protected place would otherwise pass by
  // its extension.
  if (is_protected(path)) return {false, std::string(kSensitiveFileReason)};
  return check_read_policy(path);
}

Result<ReadStart> begin_read(const std::string& requested, const std::vector<std::string>& roots,
                             const ProtectedLocations& protected_places, ProtectedPlaces places,
                             const ReadRefusals& refusals) {
  if (roots.empty()) return fail("No Allowed Roots are configured");
  Result<std::filesystem::path> canonical = canonicalize_path(requested);
  if (!canonical) return fail(std::string(refusals.not_found));
  ReadReach reach = ReadReach::of(roots, protected_places);
  // With left_to_policy a protected path inside a root gets through here, so the caller must still
  // ask verdict() before it reads.
  const bool reached = places == ProtectedPlaces::out_of_reach ? reach.reaches(*canonical)
                                                               : reach.containing_root(*canonical).has_value();
  if (!reached) return fail(std::string(refusals.outside));
  return ReadStart{std::move(*canonical), std::move(reach)};
}

}  // namespace tessarune
