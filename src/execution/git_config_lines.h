#pragma once
// The small line parser of a git configuration file's text. It knows sections,
// subsections, comments and key/value lines only; no escapes, quotes, continuation
// lines or inline comments are interpreted, so every other construct reaches the
// judge as a directive and an unusual one is refused rather than interpreted.

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "records/result.h"

namespace tessarune {

struct GitConfigDirective {
  std::string_view section;  // lower case; empty before the first header
  std::optional<std::string_view> subsection;
  std::string_view key;    // as written, trimmed
  std::string_view value;  // as written, trimmed; "true" for a line without "="
  std::size_t line = 0;    // from 1, blank and comment lines counted
};

using GitConfigJudge = std::function<Result<void>(const GitConfigDirective&)>;

// Hands every directive to `judge` in order; the first refusal fails with
// "<its text> at line <n>". A section header with anything but blanks after its
// closing "]" (where git would read a directive) is refused before it is judged.
Result<void> parse_git_config_lines(std::string_view text, const GitConfigJudge& judge);

}  // namespace tessarune
