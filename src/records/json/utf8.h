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

}  // namespace tessarune
