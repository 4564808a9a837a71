#pragma once
// The target of a file mutation, checked before the user is asked and again after:
// inside the Allowed Roots, admitted by the mutation policy, and for an existing
// file a regular UTF-8 text of at most 1,000,000 bytes whose content is still the
// one the agent last read.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mutation/protected_locations.h"
#include "records/result.h"

namespace tessarune {

inline constexpr std::size_t kMutationSizeLimit = 1'000'000;

struct MutationTarget {
  // The canonical file, or for a new file the canonical parent joined with its name.
  std::filesystem::path path;
  // The current content of an existing file; none for a new one.
  std::optional<std::string> current_content;
};

// `existing` false checks a file to be created (create_file), true a file to be
// changed (write_file, patch_file); `expected_sha256` is compared only then, exactly.
// `allowed_roots` are the roots the call may touch. Changes nothing on the disk.
Result<MutationTarget> check_creatable_file(const std::string& path, const std::vector<std::string>& allowed_roots,
                                            bool existing, const std::optional<std::string>& expected_sha256,
                                            const ProtectedLocations& protected_places);

// "FILE_CHANGED: Expected sha256 '<expected>' does not match current file sha256
// '<actual>'. Please re-read the file."
std::string file_changed_error(std::string_view expected, std::string_view actual);

}  // namespace tessarune
