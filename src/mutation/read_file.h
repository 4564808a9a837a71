#pragma once
// The body of read_file: a text file inside the effective roots, at most 1 MB,
// allowed by the read policy, free of NUL bytes and valid UTF-8, answered whole
// with its SHA-256. The texts of its refusals carry no code.

#include <cstdint>
#include <string>
#include <vector>

#include "mutation/protected_locations.h"
#include "records/result.h"
#include "records/tool_results.h"

namespace tessarune {

// 1,000,000 bytes may be read; one more may not.
inline constexpr std::uint64_t kReadSizeLimit = 1'000'000;

// The refusal text of a policy reason: "Sensitive file type is blocked by policy",
// "Extensionless files are blocked in Phase 1", or the reason itself.
std::string read_refusal_text(std::string_view blocked_reason);

// The file is checked by its canonical path, then opened without following a last
// link and checked again by the opened descriptor, so the file read is the file
// judged.
Result<FileReadResult> check_readable_file(
    const std::string& requested, const std::vector<std::string>& roots,
    const ProtectedLocations& protected_places = ProtectedLocations::of_current_user());

}  // namespace tessarune
