// Fuzzes the git configuration line parser: any bytes end in an answer, never a
// crash, and every directive it hands on keeps its defining properties (a lower-case
// section, a trimmed key and value, a line number that grows and lies within the
// text's lines). Refusing every directive stops at the first one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "execution/git/git_config_lines.h"

namespace {

using namespace tessarune;

void require(bool condition) {
  if (!condition) std::abort();
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  std::size_t last_line = 0;
  std::size_t seen = 0;
  Result<void> all = parse_git_config_lines(text, [&](const GitConfigDirective& directive) -> Result<void> {
    require(directive.line > last_line && directive.line <= lines);
    last_line = directive.line;
    for (char c : directive.section) require(!(c >= 'A' && c <= 'Z'));
    require(directive.key.empty() || (!is_blank(directive.key.front()) && !is_blank(directive.key.back())));
    require(directive.value.empty() || (!is_blank(directive.value.front()) && !is_blank(directive.value.back())));
    require(directive.key.find('=') == std::string_view::npos);
    ++seen;
    return {};
  });
  std::size_t judged = 0;
  Result<void> first = parse_git_config_lines(text, [&](const GitConfigDirective&) -> Result<void> {
    ++judged;
    return fail("refused");
  });
  require(judged <= 1);
  if (judged == 1) require(!first && first.error().starts_with("refused at line "));
  if (all) require(judged == (seen > 0 ? 1u : 0u));
  return 0;
}
