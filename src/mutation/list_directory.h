#pragma once
// The body of list_directory: one folder's entries, one level deep, with kind,
// size, extension, time and the read policy's verdict, all from the listing
// itself. It confines itself to the effective roots and answers the canonical
// path; its refusal texts are passed on as the action's error unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mutation/protected_locations.h"
#include "records/result.h"
#include "records/tool_results.h"

namespace tessarune {

inline constexpr std::uint64_t kDefaultListLimit = 200;
inline constexpr std::uint64_t kMaxListLimit = 500;

// The limit is applied while the folder is read, the sort afterwards: a truncated
// listing holds the first entries the system gave, sorted. A limit of 0 answers one
// entry (the limit is tested after an entry is added).
Result<DirectoryListing> execute_list_directory(
    const std::string& requested, std::optional<std::uint64_t> limit, const std::vector<std::string>& roots,
    const ProtectedLocations& protected_places = ProtectedLocations::of_current_user());

// Folders first, then by name with ASCII capitals made small, byte by byte (a name
// that is a prefix of another first); equal keys keep their order.
void sort_directory_entries(std::vector<DirectoryEntry>& entries);

}  // namespace tessarune
