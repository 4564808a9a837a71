#pragma once
// SHA-256 digests printed as 64 lower-case hexadecimal digits (each byte in order,
// high nibble first), the form every stored and compared digest takes.

#include <string>
#include <string_view>

#include "records/result.h"

namespace tessarune {

// The digest of `data`.
std::string sha256_hex(std::string_view data);

// The digest of everything the open file holds, read in blocks from its start with
// pread (the descriptor's position does not move, and no whole copy is held); the
// system's description of a failed read.
Result<std::string> sha256_hex_of_file(int fd);

}  // namespace tessarune
