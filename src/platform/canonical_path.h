#pragma once
// Canonical paths and the component-wise path tests built on them. Canonicalising
// resolves every link on the way and needs the object to exist; a failure carries
// the operating system's error as "<message> (os error <number>)".

#include <filesystem>
#include <string>

#include "records/result.h"

namespace tessarune {

// True when the path holds a NUL character: the system would read it only up to
// the NUL, so such a path is refused wherever it would reach a system call.
bool path_holds_nul(const std::filesystem::path& path);

// An empty path or one holding a NUL character is refused (the system call would
// stop at the NUL and resolve some other path).
Result<std::filesystem::path> canonicalize_path(const std::filesystem::path& path);

// The path rebuilt from its components without asking the file system: the root is
// kept, "." components and empty ones (repeated or trailing separators) are dropped,
// and each ".." removes the component before it (nothing when there is none). A
// relative path stays relative; one that reduces to nothing becomes empty.
std::filesystem::path lexically_normalized_path(const std::filesystem::path& path);

// "<message> (os error <number>)".
std::string os_error_text(const std::error_code& error);

// The path as display text: invalid UTF-8 replaced by U+FFFD.
std::string path_display_text(const std::filesystem::path& path);

// Component by component: "." components and a trailing separator make no
// difference; every other component compares byte for byte (never as a text
// prefix, so "/work" does not contain "/workshop").
bool path_equals(const std::filesystem::path& a, const std::filesystem::path& b);
// True when `root`'s components lead `path`'s; a path lies under itself. An empty
// path or root has no components and contains nothing.
bool path_lies_under(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace tessarune
