/*
 * Checks that a name consists of Unicode letters and digits plus the ASCII marks its caller
 * allows, decoding one code point at a time with ICU.
 */
#include "execution/name_characters.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <climits>

namespace tessarune {
namespace {

bool is_letter_or_digit(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const std::int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

bool only_letters_digits_or(std::string_view text, std::string_view extra) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // ICU's macro indexes with 32-bit integers, so a longer text is refused before the cast.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
    // Without the range test, U+012D would narrow to 0x2D and pass as "-".
    if (c < 0x80 && extra.find(static_cast<char>(c)) != std::string_view::npos) continue;
    if (!is_letter_or_digit(c)) return false;
  }
  return true;
}

}  // namespace tessarune
