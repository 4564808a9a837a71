#pragma once
// The canonical form of an existing path: absolute, every link resolved, no "." or
// ".." left (the operating system's realpath).

#include <filesystem>

#include "records/result.h"

namespace tessarune {

// Fails with the system's description when the path (or a folder on the way)
// does not exist or cannot be searched.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

}  // namespace tessarune
