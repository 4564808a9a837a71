// Fuzzes the wildcard match of search_files: the input is a pattern and a name
// separated by the first newline. The iterative match must agree with a plain
// dynamic-programming match over the same characters, and answer at once whatever
// the stars.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mutation/wildcard_match.h"

namespace {

using namespace tessarune;

// matched[i][j]: the first i pattern characters match the first j name characters.
bool reference_match(const std::u32string& pattern, const std::u32string& name) {
  std::vector<std::vector<bool>> matched(pattern.size() + 1, std::vector<bool>(name.size() + 1, false));
  matched[0][0] = true;
  for (std::size_t i = 1; i <= pattern.size(); ++i) {
    const char32_t p = pattern[i - 1];
    matched[i][0] = p == U'*' && matched[i - 1][0];
    for (std::size_t j = 1; j <= name.size(); ++j) {
      if (p == U'*') {
        matched[i][j] = matched[i - 1][j] || matched[i][j - 1];
      } else {
        matched[i][j] = (p == U'?' || p == name[j - 1]) && matched[i - 1][j - 1];
      }
    }
  }
  return matched[pattern.size()][name.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  const std::string_view pattern = input.substr(0, split);
  const std::string_view name = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  const bool matched = wildcard_match(pattern, name);
  // The reference is quadratic: keep it to inputs where that stays cheap.
  if (pattern.size() <= 512 && name.size() <= 2048 &&
      matched != reference_match(utf8_characters(pattern), utf8_characters(name)))
    std::abort();
  if (!has_wildcard(pattern) && matched != (utf8_characters(pattern) == utf8_characters(name))) std::abort();
  return 0;
}
