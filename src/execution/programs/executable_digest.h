#pragma once
// The SHA-256 of program files, kept for the whole process so that a program is read
// and hashed once per change, not on every run. A digest is kept under the identity
// of the file it was read from: device, inode, size, and modification and change
// times to the nanosecond. Any change of the file (rewritten in place, replaced,
// its times set back) changes that identity, since the change time cannot be set,
// so a run whose file matches reuses the digest and any other hashes again.
//
// A file changed within the clock tick in which it was last hashed could keep its
// identity; a digest is therefore kept only for a file whose change time lies some
// seconds back (as git treats a "racily clean" index entry).

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/owned_fd.h"
#include "records/result.h"

namespace tessarune {

// A program file open for reading (close-on-exec), with the metadata of the opened file.
struct OpenedProgram {
  OwnedFd file;
  struct stat status {};
};

// Opens a regular file, links followed; fails with the system's description, or
// with "Not a regular file".
Result<OpenedProgram> open_program(const std::filesystem::path& path);

// The digest (64 lower-case hexadecimal digits) of the open regular file `fd`, whose
// metadata `status` was read from that same descriptor; from the cache when the
// identity matches, else read from the descriptor and hashed. Fails with the
// system's description of a failed read.
Result<std::string> executable_sha256(int fd, const struct stat& status);

// How many times a program's content has been read and hashed in this process (a
// digest taken from the cache is not counted).
std::uint64_t executable_hash_count();

}  // namespace tessarune
