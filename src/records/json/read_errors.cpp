/*
 * Builds the wording of reading errors as plain strings, with no position, which callers add
 * through data_error. The describe functions word the value that was found, and that text becomes
 * the `found` argument of invalid_type_error or invalid_value_error. The unknown-field and
 * unknown-variant messages take their list of accepted names from expected_one_of.
 */
#include "records/json/read_errors.h"

#include "records/json/text_writer.h"

namespace tessarune {

std::string describe_boolean(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string describe_unsigned(std::uint64_t value) {
  std::string out = "integer `";
  append_json_u64(out, value);
  return out + "`";
}

std::string describe_signed(std::int64_t value) {
  std::string out = "integer `";
  append_json_i64(out, value);
  return out + "`";
}

std::string describe_float(double value) { return "floating point `" + format_json_float(value) + "`"; }

std::string describe_string(std::string_view text) { return "string " + debug_quoted(text); }

// Works byte by byte. Bytes from 0x80 up are copied unchanged, so multi-byte UTF-8 characters come
// out whole.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // Plain char may be signed, and a byte such as 0xc3 would then be negative and pass the `<
    // 0x20` test as a control character.
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xf];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string describe_json_value(const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::value_t::boolean: return describe_boolean(value.get<bool>());
    case JsonValue::value_t::number_unsigned: return describe_unsigned(value.get<std::uint64_t>());
    case JsonValue::value_t::number_integer: return describe_signed(value.get<std::int64_t>());
    case JsonValue::value_t::number_float: return describe_float(value.get<double>());
    case JsonValue::value_t::string: return describe_string(value.get_ref<const std::string&>());
    case JsonValue::value_t::array: return "sequence";
    case JsonValue::value_t::object: return "map";
    // Takes null together with any type that has no case above.
    default: return "null";
  }
}

// An empty list would give "one of " with nothing after it, so both callers here handle that case
// before calling.
std::string expected_one_of(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

std::string missing_field_error(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

std::string duplicate_field_error(std::string_view field) {
  return "duplicate field `" + std::string(field) + "`";
}

// With fields `a` and `b`, the key `x` gives "unknown field `x`, expected `a` or `b`".
std::string unknown_field_error(std::string_view field, std::span<const std::string_view> fields) {
  std::string out = "unknown field `" + std::string(field) + "`, ";
  if (fields.empty()) return out + "there are no fields";
  return out + "expected " + expected_one_of(fields);
}

std::string unknown_variant_error(std::string_view variant, std::span<const std::string_view> variants) {
  std::string out = "unknown variant `" + std::string(variant) + "`, ";
  if (variants.empty()) return out + "there are no variants";
  return out + "expected " + expected_one_of(variants);
}

std::string invalid_type_error(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value_error(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_length_error(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

}  // namespace tessarune
