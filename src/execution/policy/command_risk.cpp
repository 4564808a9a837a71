#include "execution/policy/command_risk.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "execution/git/git_write_targets.h"
#include "records/ascii_text.h"
#include "records/json/utf8.h"
#include "records/one_of.h"

namespace tessarune {
namespace {

// The words of the text, split at runs of Unicode white space.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t length = text.size();
  std::size_t i = 0;
  while (i < length) {
    const std::size_t start = i;
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    if (is_unicode_white_space(static_cast<std::uint32_t>(c))) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(start, i - start));
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// The first three words; missing ones empty.
std::array<std::string, 3> first_three_words(const std::vector<std::string>& words) {
  std::array<std::string, 3> first;
  for (std::size_t i = 0; i < first.size() && i < words.size(); ++i) first[i] = words[i];
  return first;
}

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
  const std::vector<std::string> words = words_of(trimmed);
  std::vector<std::string> lower_words;
  for (const std::string& word : words) lower_words.push_back(ascii_lower(word));
  if (std::optional<RiskClass> known = vocabulary_class(first_three_words(lower_words))) {
    // A git run that writes a file it names (git log --output=...) is never routine.
    if (*known == RiskClass::routine && lower_words[0] == "git" &&
        !git_write_targets(std::vector<std::string>(words.begin() + 1, words.end())).empty())
      return RiskClass::unknown;
    return *known;
  }
  return risk_level == "high" ? RiskClass::high_risk : RiskClass::unknown;
}

}  // namespace tessarune
