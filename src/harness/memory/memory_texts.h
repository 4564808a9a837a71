#pragma once
// The texts an agent hands to the memory store, made fit to keep: trimmed of
// Unicode white space, credentials redacted, then cut to a number of characters
// (never inside a character, with no mark of the cut). Blank texts are the caller's
// refusal to make.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarune {

inline constexpr std::size_t kMemoryKeyLimit = 120;
inline constexpr std::size_t kMemoryContentLimit = 8192;
inline constexpr std::size_t kMemoryTagLimit = 40;
inline constexpr std::size_t kMemoryTagCount = 10;
inline constexpr std::size_t kArchiveReasonLimit = 500;

// Trimmed, redacted and cut to `limit` characters when longer than `limit` bytes
// (so a text of at most `limit` characters stays whole whatever its byte length).
// Empty exactly when the text is blank.
std::string normalize_memory_text(std::string_view text, std::size_t limit);

// The first ten entries looked at; each normalised to 40 characters, blank ones
// dropped (they still count among the ten); order and repeats kept.
std::vector<std::string> normalize_memory_tags(const std::vector<std::string>& tags);

// Absent or not a number: 1.0; otherwise clamped to 0.0 .. 1.0.
double normalize_memory_confidence(std::optional<double> confidence);

// `text` between single quotes, as the memory refusals name ids and keys.
std::string in_single_quotes(std::string_view text);

}  // namespace tessarune
