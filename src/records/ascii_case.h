#pragma once
// ASCII case folding: only the letters A to Z change, every other byte (UTF-8
// sequences included) stays as it is.

#include <string>
#include <string_view>

namespace tessarune {

inline std::string ascii_lowercase(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered;
}

}  // namespace tessarune
