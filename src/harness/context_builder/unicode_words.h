#pragma once
// The Unicode text rules of memory ranking: the full lower-case mapping, white-space
// trimming and splitting (the White_Space property), and stripping what is neither
// alphabetic nor numeric from the ends of a word.

#include <string>
#include <string_view>
#include <vector>

namespace tessarune {

std::string unicode_lower(std::string_view text);
std::string_view trim_unicode_space(std::string_view text);
// Runs of white space separate words; no empty word arises.
std::vector<std::string_view> split_unicode_words(std::string_view text);
// The word without leading and trailing characters that are neither alphabetic nor numeric.
std::string_view strip_non_alphanumeric(std::string_view word);

}  // namespace tessarune
