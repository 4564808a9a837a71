#pragma once
// Canonical and lexically normalised forms of file-system paths.

#include <filesystem>

#include "records/result.h"

namespace tessarune {

// The file system's canonical form of an existing path: absolute, every link
// resolved, no "." or ".." left. A relative path is taken from the current folder.
// Fails with the system's description when the path does not exist or cannot be
// resolved, and for an empty path or one holding a NUL character.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// The path rebuilt from its components without asking the file system: the root is
// kept, "." components and empty ones (repeated or trailing separators) are dropped,
// and each ".." removes the component before it (nothing when there is none). A
// relative path stays relative; one that reduces to nothing becomes empty.
std::filesystem::path lexically_normalized_path(const std::filesystem::path& path);

}  // namespace tessarune
