#pragma once
// Request fingerprints: the Worker and this device hash the same canonical text of
// a request, so both must write it byte for byte alike.

#include <cstdint>
#include <string>
#include <string_view>

#include "records/json/value.h"

namespace tessarune {

// Compact JSON with object keys in byte order at every depth. Numbers keep their
// kind: unsigned and negative integers as digits; floats as the shortest digits that
// read back, in plain notation for decimal exponents -5 to 15 (always with a point:
// 100.0, 0.00001) and scientific notation otherwise (1e16, 1.5e-7); zero as 0.0 and
// negative zero as -0.0. Strings escape only the quote, the backslash and control
// characters; everything else is written as raw UTF-8.
std::string write_canonical_json(const JsonValue& value);

// Lower-case hexadecimal SHA-256 of "<version>\n<action>\n<canonical params>".
std::string compute_request_fingerprint(std::uint32_t protocol_version, std::string_view action,
                                        const JsonValue& params);

}  // namespace tessarune
