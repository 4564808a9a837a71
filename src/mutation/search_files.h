#pragma once
// The body of search_files: files and folders below a search root whose names match
// a query, found breadth first within fixed bounds (matches, entries examined,
// depth), skipping the folders that hold build output, caches and dependencies.
// Links are reported but never entered, and no folder outside the effective roots
// (or in a protected place) is read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mutation/protected_locations.h"
#include "records/result.h"
#include "records/tool_results.h"

namespace tessarune {

inline constexpr std::uint64_t kDefaultSearchLimit = 50;
inline constexpr std::uint64_t kMaxSearchLimit = 200;
inline constexpr std::uint64_t kMaxScannedEntries = 5000;
inline constexpr std::uint64_t kMaxSearchDepth = 10;

// An empty query matches every name; one holding "*" or "?" must match the whole
// name; any other must occur in it. Both sides are compared with ASCII capitals
// made small. A limit of 0 answers the first match (the bound is tested after a
// match is added). Matches come in the order found: breadth first, each folder in
// the order the system lists it.
Result<SearchResult> execute_search_files(
    const std::string& root, const std::string& query, std::optional<std::uint64_t> limit,
    const std::vector<std::string>& roots,
    const ProtectedLocations& protected_places = ProtectedLocations::of_current_user());

// ".git", "node_modules", "target", ... compared after ASCII lower-casing.
bool is_skipped_folder_name(std::string_view lowered_name);

}  // namespace tessarune
