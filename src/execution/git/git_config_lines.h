#pragma once
// The small line parser of a git configuration file's text. It knows sections,
// subsections, comments and key/value lines only; no escapes, quotes, continuation
// lines or inline comments are interpreted, so every other construct reaches the
// judge as a directive and an unusual one is refused rather than interpreted. A
// byte-order mark at the start is skipped, as git skips it; a line that is no
// header and no key as git writes keys (a letter, then letters, digits and "-"),
// or whose value goes on on the next line (an odd number of backslashes at its end),
// is refused as it stands, with its file and its line number.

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
// closing "]" (where git would read a directive) is refused before it is judged, and
// so is a line the parser cannot take: "SECURITY_BLOCKED: Directive '<line>' in
// <file> is not on the permitted Git config allowlist at line <n>", where `file` is
// the file's name as shown (" in <file>" left out when it is empty).
Result<void> parse_git_config_lines(std::string_view text, const GitConfigJudge& judge, std::string_view file = {});

}  // namespace tessarune
