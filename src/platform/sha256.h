#pragma once
// SHA-256 digests printed as 64 lower-case hexadecimal digits (each byte in order,
// high nibble first), the form every stored and compared digest takes.

#include <string>
#include <string_view>

namespace tessarune {

// The digest of `data`.
std::string sha256_hex(std::string_view data);

}  // namespace tessarune
