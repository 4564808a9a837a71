#pragma once
// The identity of a resolved program, shown with the approval request and checked
// again after the approval, so that the file the user approved is the file that
// runs. Digests come from the process's digest cache (a program is hashed once per
// change of its file).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "execution/policy/program_key.h"
#include "platform/owned_fd.h"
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

// The program about to run, held open: its checks were made on this open file.
struct ExecutableToRun {
  // Its path, the programs of the trusted folders it is by content, and whether it is
  // the system's git or gh (or a copy of one), all of this open file.
  ProgramFile program;
  OwnedFd file;         // open for reading, close-on-exec
  // A compiled program is started through this descriptor, so that no other file
  // put at its path meanwhile runs. A script is started by its path: its
  // interpreter opens it again by that path, which the descriptor could not give it.
  bool start_from_descriptor = false;
};

// Resolves `program` again (from `base` as resolve_trusted_executable does), opens
// the file and compares the open file with the approved values: the resolution's or
// the fingerprint's failure, or one of the "EXECUTABLE_CHANGED: ..." texts (path,
// then SHA-256, size, modification time, inode). A file that is a forbidden program
// by its content is refused as that program.
Result<ExecutableToRun> open_executable_unchanged(const ApprovedExecutable& approved, std::string_view program,
                                                  const std::filesystem::path& base = {});

// The same, giving the path to run.
Result<std::filesystem::path> check_executable_unchanged(const ApprovedExecutable& approved, std::string_view program,
                                                         const std::filesystem::path& base = {});

}  // namespace tessarune
