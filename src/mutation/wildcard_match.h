#pragma once
// The anchored wildcard of search_files: "*" any run of characters (also none),
// "?" exactly one character, every other character itself. There are no classes
// and no escape. Characters are Unicode characters, not bytes.

#include <string>
#include <string_view>

namespace tessarune {

// A pattern decoded once for many names.
class WildcardPattern {
 public:
  // Bytes that are not UTF-8 count as one U+FFFD each, in pattern and name alike.
  explicit WildcardPattern(std::string_view pattern);

  // True when the whole name matches the whole pattern. Iterative with one
  // backtrack point (the last "*"), so a pattern of many stars against a long name
  // answers at once.
  bool matches(std::string_view name) const;

 private:
  std::u32string pattern_;
};

// The characters of the text; bytes that are not UTF-8 count as one U+FFFD each.
std::u32string utf8_characters(std::string_view text);

// Whether the text holds a "*" or a "?": a query without them matches by substring.
bool has_wildcard(std::string_view text);

bool wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace tessarune
