#pragma once
// Enums without data whose variants have fixed texts. An enum opts in by
// specialising EnumTexts with the texts in variant order; it then gets its text,
// an exact parser, its JSON string value and a reader, all from that one table
// (the lookups are those of enum_text.h, which takes the table as an argument).

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

#include "records/enum_text.h"
#include "records/json/record_reader.h"
#include "records/json/value.h"

namespace tessarune {

// Specialise with `static constexpr std::array<std::string_view, N> texts`.
template <class E>
struct EnumTexts;

template <class E>
concept TextEnum = std::is_enum_v<E> && requires {
  EnumTexts<E>::texts;
};

template <TextEnum E>
constexpr std::string_view enum_text(E value) {
  return enum_text(EnumTexts<E>::texts, value);
}

// The variant whose text equals `text` byte for byte (case-sensitive, nothing trimmed).
template <TextEnum E>
constexpr std::optional<E> parse_enum_text(std::string_view text) {
  return enum_from_text<E>(EnumTexts<E>::texts, text);
}

// The JSON string value of the variant's text.
template <TextEnum E>
JsonValue enum_json_value(E value) {
  return json_from_string(enum_text(value));
}

// Reads the variant's text (or a one-member object naming it with a null value).
template <TextEnum E>
Result<void> read_json_field(JsonReader& r, E& out) {
  return read_enum_field(r, out, EnumTexts<E>::texts);
}

}  // namespace tessarune
