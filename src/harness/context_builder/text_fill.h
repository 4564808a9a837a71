#pragma once
// Building texts from patterns: each "{}" of the pattern is replaced, in order, by the
// next piece (strings as they are, integers in decimal); a pattern holds nothing else
// special. Floating-point numbers are written beforehand with fixed_decimal.

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

namespace tessarune {

namespace fill_detail {

inline std::string piece_text(std::string_view piece) { return std::string(piece); }
template <std::integral T>
  requires(!std::same_as<T, char> && !std::same_as<T, bool>)
std::string piece_text(T piece) {
  return std::to_string(piece);
}

// Appends the pattern up to its next "{}" and then `piece`; the rest stays in `pattern`.
inline void fill_next(std::string& out, std::string_view& pattern, const std::string& piece) {
  const std::size_t slot = pattern.find("{}");
  if (slot == std::string_view::npos) return;
  out += pattern.substr(0, slot);
  out += piece;
  pattern.remove_prefix(slot + 2);
}

}  // namespace fill_detail

template <class... Pieces>
std::string fill_text(std::string_view pattern, const Pieces&... pieces) {
  std::string out;
  (fill_detail::fill_next(out, pattern, fill_detail::piece_text(pieces)), ...);
  out += pattern;
  return out;
}

// "1.50" for (1.5, 2); NaN as "NaN", infinities as "inf" and "-inf".
inline std::string fixed_decimal(double value, int digits) {
  if (value != value) return "NaN";
  char buffer[400];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
  if (error != std::errc()) return {};
  return {buffer, end};
}

}  // namespace tessarune
