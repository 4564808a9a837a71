#pragma once
// Whether a text is one of a few fixed words.

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace tessarune {

inline bool is_one_of(std::string_view text, std::initializer_list<std::string_view> options) {
  return std::ranges::find(options, text) != options.end();
}

}  // namespace tessarune
