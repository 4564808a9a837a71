#pragma once
// Random version-4 UUIDs from the operating system's cryptographic random source.

#include <array>
#include <cstdint>
#include <string>

#include "records/result.h"

namespace tessarune {

// The UUID text of 16 random bytes: the version (4) and variant (10xx) bits are set,
// then 8-4-4-4-12 lower-case hexadecimal digits separated by hyphens.
std::string format_uuid_v4(std::array<std::uint8_t, 16> random_bytes);

// A fresh random UUID text; fails only when the random source cannot supply bytes.
Result<std::string> random_uuid_v4();

// The same UUID's 32 lower-case hexadecimal digits without hyphens (identifiers and
// temporary file names).
Result<std::string> random_uuid_v4_hex();

}  // namespace tessarune
