#pragma once
// The target of a read action, resolved before the decision: a path outside the
// effective roots (or in a protected place), and for read_file a file the read
// policy refuses, ends the call before anyone is asked.

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "mutation/protected_locations.h"

namespace tessarune {

struct ReadTarget {
  std::filesystem::path path;  // what the decision judges and the approval names
  std::filesystem::path root;  // the canonical root that holds it: the reach of a session grant
};

// A refusal before the decision: the "error" activity, the journal summary and the
// envelope error.
struct BlockedTarget {
  std::string activity;
  std::string summary;
  std::string error;
};

using ResolvedReadTarget = std::variant<ReadTarget, BlockedTarget>;

// `roots` are the call's effective roots; `protected_places` the places no read
// reaches, taken once for the call.
ResolvedReadTarget resolve_list_directory_target(const std::string& requested, const std::vector<std::string>& roots,
                                                 const ProtectedLocations& protected_places);
ResolvedReadTarget resolve_search_files_target(const std::string& requested, const std::vector<std::string>& roots,
                                               const ProtectedLocations& protected_places);
ResolvedReadTarget resolve_read_file_target(const std::string& requested, const std::vector<std::string>& roots,
                                            const ProtectedLocations& protected_places);
// Through resolve_in_allowed_roots: a path that does not exist yet passes when its
// nearest existing ancestor lies inside a root.
ResolvedReadTarget resolve_stat_file_target(const std::string& requested, const std::vector<std::string>& roots,
                                            const ProtectedLocations& protected_places);

}  // namespace tessarune
