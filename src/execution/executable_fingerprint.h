#pragma once
// The identity of a resolved program, shown with the approval request and checked
// again after the approval, so that the file the user approved is the file that
// runs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/result.h"

namespace tessarune {

struct ExecutableFingerprint {
  std::filesystem::path path;  // canonical
  std::string sha256;          // of the whole content, 64 lower-case hex digits
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;  // whole seconds since 1970; 0 before it
  std::uint64_t inode = 0;
};

// Fails with "CANONICALIZE_FAILED: ...", "METADATA_FAILED: ..." or
// "READ_BINARY_FAILED: ...". The digest and the metadata describe the one opened
// file.
Result<ExecutableFingerprint> fingerprint_executable(const std::filesystem::path& path);

// The values the user approved; absent ones are not compared, nor are an empty
// digest, an mtime of 0 or an inode of 0.
struct ApprovedExecutable {
  std::filesystem::path path;
  std::optional<std::string> sha256;
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> mtime;
  std::optional<std::uint64_t> inode;
};

// Resolves `program` again (from `base` as resolve_trusted_executable does) and
// returns the path to run, or the resolution's or fingerprint's failure, or one of
// the "EXECUTABLE_CHANGED: ..." texts (path, then SHA-256, size, modification
// time, inode).
Result<std::filesystem::path> check_executable_unchanged(const ApprovedExecutable& approved, std::string_view program,
                                                         const std::filesystem::path& base = {});

}  // namespace tessarune
