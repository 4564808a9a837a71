#include "mutation/wildcard_match.h"

#include "records/json/utf8.h"

namespace tessarune {
std::u32string utf8_characters(std::string_view bytes) {
  std::string text;
  if (!is_valid_utf8(bytes)) {
    text = to_utf8_lossy(bytes);
    bytes = text;
  }
  std::u32string points;
  points.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t point = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < length; ++k) point = (point << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    points.push_back(point);
    i += length;
  }
  return points;
}

WildcardPattern::WildcardPattern(std::string_view pattern) : pattern_(utf8_characters(pattern)) {}

bool WildcardPattern::matches(std::string_view name_text) const {
  const std::u32string name = utf8_characters(name_text);
  const std::u32string& pattern = pattern_;
  std::size_t p = 0;
  std::size_t n = 0;
  // The last "*" seen and the name position it has swallowed up to: on a mismatch
  // it takes one more character and the rest of the pattern is tried again. An
  // earlier "*" never needs to take more, as the later one can take it instead.
  std::size_t star = std::u32string::npos;
  std::size_t star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      star_name = n;
    } else if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != std::u32string::npos) {
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

bool has_wildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

bool wildcard_match(std::string_view pattern, std::string_view name) { return WildcardPattern(pattern).matches(name); }

}  // namespace tessarune
