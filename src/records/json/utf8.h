#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessarune {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// Whether the code point has the Unicode White_Space property.
bool is_unicode_white_space(std::uint32_t code_point);
// `text` without the Unicode white space at its start and end; ill-formed bytes are
// kept (they are never white space).
std::string_view trim_unicode_white_space(std::string_view text);

// Characters of possibly ill-formed text: a well-formed sequence is one character, and
// so is each maximal ill-formed part (as to_utf8_lossy turns it into one U+FFFD).
// The byte length of the character that starts at `text[i]` (i < text.size()).
std::size_t utf8_character_length_at(std::string_view text, std::size_t i);
// Whether a well-formed white-space character starts at `text[i]`.
bool unicode_white_space_at(std::string_view text, std::size_t i);
std::size_t utf8_character_count(std::string_view text);
// The byte length of the first `characters` characters (the whole text when it has fewer).
std::size_t utf8_prefix_length(std::string_view text, std::size_t characters);

}  // namespace tessarune
