#pragma once
// Character tests on names taken from commands (repository owners and names,
// refspecs): letters and digits of any script, plus a few ASCII punctuation marks.

#include <string_view>

namespace tessarune {

// True when every character of the UTF-8 text is Unicode alphabetic or numeric, or
// one of the ASCII characters in `extra`. Ill-formed UTF-8 gives false.
bool only_letters_digits_or(std::string_view text, std::string_view extra);

}  // namespace tessarune
