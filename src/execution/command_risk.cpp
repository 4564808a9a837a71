/*
 * Rates a command line by its first words against a fixed vocabulary. The line is trimmed, lowered
 * and split, and vocabulary_class then looks at the program, its subcommand and, for a package
 * manager's "run", the script name. Only a program outside the vocabulary leaves the answer to the
 * risk level passed in.
 */
#include "execution/command_risk.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "records/ascii_text.h"
#include "records/json/utf8.h"
#include "records/one_of.h"

namespace tessarune {
namespace {

// The first three words, split at runs of Unicode white space; missing ones empty.
std::array<std::string, 3> first_three_words(std::string_view text) {
  // Array slots that are never filled stay empty strings, so callers can compare all three without
  // a count.
  std::array<std::string, 3> words;
  std::size_t count = 0;
  std::string current;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t length = text.size();
  std::size_t i = 0;
  // Stops once the third word is complete; the rest of a long line is not decoded.
  while (i < length && count < words.size()) {
    const std::size_t start = i;
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    if (is_unicode_white_space(static_cast<std::uint32_t>(c))) {
      if (!current.empty()) words[count++] = std::move(current);
      // A moved-from string has an unspecified value, so it is emptied before the next word
      // starts.
      current.clear();
    } else {
      // Copies the original bytes, not the decoded character, so malformed UTF-8 stays in the word
      // unchanged.
      current.append(text.substr(start, i - start));
    }
  }
  // The last word has no white space after it to close it: "git push" reaches this line with
  // "push" still in current.
  if (count < words.size() && !current.empty()) words[count] = std::move(current);
  return words;
}

// An empty result means that the program is not in the vocabulary. That differs from
// RiskClass::unknown, which is a final answer for a listed program with an unlisted subcommand,
// such as "git fetch".
std::optional<RiskClass> vocabulary_class(const std::array<std::string, 3>& words) {
  const std::string& program = words[0];
  const std::string& sub = words[1];
  if (program == "git") {
    if (is_one_of(sub, {"log", "tag", "diff", "show", "status", "branch", "remote", "describe", "rev-parse"}))
      return RiskClass::routine;
    if (is_one_of(sub, {"push", "reset", "clean", "stash", "commit", "rebase"})) return RiskClass::high_risk;
    return RiskClass::unknown;
  }
  if (is_one_of(program, {"npm", "bun", "pnpm", "yarn"})) {
    const std::initializer_list<std::string_view> checks = {"test", "lint", "build", "typecheck"};
    // Both "npm test" and "npm run test" are routine; "npm run deploy" falls through to unknown.
    if (is_one_of(sub, checks) || (sub == "run" && is_one_of(words[2], checks))) return RiskClass::routine;
    if (sub == "publish") return RiskClass::high_risk;
    return RiskClass::unknown;
  }
  if (program == "cargo") {
    if (is_one_of(sub, {"fmt", "doc", "test", "check", "build", "clippy"})) return RiskClass::routine;
    if (is_one_of(sub, {"publish", "install"})) return RiskClass::high_risk;
    return RiskClass::unknown;
  }
  if (is_one_of(program, {"tsc", "eslint", "pytest", "rustfmt", "prettier"})) return RiskClass::routine;
  if (is_one_of(program, {"gh", "fly", "vercel", "railway", "wrangler"})) return RiskClass::high_risk;
  // Every word of the vocabulary has two to eight characters, so no other first
  // word needs a length test before it falls back.
  return std::nullopt;
}

}  // namespace

RiskClass classify_command_risk(std::optional<std::string_view> command_line, std::optional<std::string_view> risk_level) {
  if (!command_line) return RiskClass::unknown;
  const std::string_view trimmed = trim_unicode_white_space(*command_line);
  if (trimmed.empty()) return RiskClass::unknown;
  // The vocabulary is in lower case, so the line is lowered first: "Git  Push origin" is read as
  // "git", "push" and is high risk, whatever risk_level says.
  if (std::optional<RiskClass> known = vocabulary_class(first_three_words(ascii_lower(trimmed)))) return *known;
  // An absent level compares unequal to "high" and so gives unknown; the comparison is exact, so
  // "High" does too.
  return risk_level == "high" ? RiskClass::high_risk : RiskClass::unknown;
}

}  // namespace tessarune
