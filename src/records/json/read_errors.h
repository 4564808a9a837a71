#pragma once
// The texts of reading errors: data errors (missing, duplicate or unknown fields,
// invalid types, values and lengths, unknown variants) and how a found value is described.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "records/json/value.h"

namespace tessarune {

// Found values: "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"text\"", "sequence", "map".
std::string describe_json_value(const JsonValue& value);
std::string describe_boolean(bool value);
std::string describe_unsigned(std::uint64_t value);
std::string describe_signed(std::int64_t value);
std::string describe_float(double value);
std::string describe_string(std::string_view text);
// The text in double quotes, with quotes, backslashes and control characters escaped
// ("\n", "\0", "\u{1b}").
std::string debug_quoted(std::string_view text);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_one_of(std::span<const std::string_view> names);

std::string missing_field_error(std::string_view field);
std::string duplicate_field_error(std::string_view field);
std::string unknown_field_error(std::string_view field, std::span<const std::string_view> fields);
std::string unknown_variant_error(std::string_view variant, std::span<const std::string_view> variants);
std::string invalid_type_error(std::string_view found, std::string_view expected);
std::string invalid_value_error(std::string_view found, std::string_view expected);
std::string invalid_length_error(std::size_t length, std::string_view expected);

}  // namespace tessarune
