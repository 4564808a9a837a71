#pragma once
// Which files the agent may create or change, judged by the path: never the names
// that commonly hold credentials nor anything in the product's own folders, only
// text files of known kinds, and never a symbolic link itself. The stricter twin of
// the read policy.

#include <filesystem>

#include "mutation/protected_locations.h"
#include "records/result.h"

namespace tessarune {

// The first failing rule's text: "SENSITIVE_FILE_BLOCKED: Sensitive file type is
// blocked by policy", "UNSUPPORTED_FILE_TYPE: Extensionless files are blocked for
// mutation", "UNSUPPORTED_FILE_TYPE: Unsupported file extension '.<ext>'" or
// "SYMLINK_MUTATION_BLOCKED: Direct mutation of symlinks is blocked". A path inside
// one of `protected_places` counts as sensitive.
Result<void> mutation_file_policy(const std::filesystem::path& path, const ProtectedLocations& protected_places);

}  // namespace tessarune
