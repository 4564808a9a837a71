#pragma once
// Enums without data: each variant has exactly one text, kept in a table in
// declared order, so the variant's number is its index in the table.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tessarune {

template <class E, std::size_t N>
constexpr std::string_view enum_text(const std::array<std::string_view, N>& texts, E value) {
  return texts[static_cast<std::size_t>(value)];
}

// The variant whose text equals `text` byte for byte (case-sensitive, nothing trimmed).
template <class E, std::size_t N>
constexpr std::optional<E> enum_from_text(const std::array<std::string_view, N>& texts, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i)
    if (texts[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace tessarune
