#include "operations/request_fingerprint.h"

#include <cmath>

#include "platform/sha256.h"
#include "records/json/text_writer.h"

namespace tessarune {
namespace {

// The float form of the JSON writer, but with no plus sign in a positive exponent
// ("1e16", not "1e+16").
void append_canonical_float(std::string& out, double value) {
  std::string text = format_json_float(value);
  if (auto plus = text.find("e+"); plus != std::string::npos) text.erase(plus + 1, 1);
  out += text;
}

// Its own walk rather than the generic value writer: that writer's layout may
// change for other readers, while a fingerprint must stay the same text forever.
void append_canonical(std::string& out, const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case JsonValue::value_t::number_unsigned:
      append_json_u64(out, value.get<std::uint64_t>());
      return;
    case JsonValue::value_t::number_integer:
      append_json_i64(out, value.get<std::int64_t>());
      return;
    case JsonValue::value_t::number_float:
      append_canonical_float(out, value.get<double>());
      return;
    case JsonValue::value_t::string:
      append_json_string(out, value.get_ref<const std::string&>());
      return;
    case JsonValue::value_t::array: {
      out += '[';
      bool first = true;
      for (const JsonValue& element : value) {
        if (!first) out += ',';
        first = false;
        append_canonical(out, element);
      }
      out += ']';
      return;
    }
    case JsonValue::value_t::object: {
      // Members are kept sorted by key, compared byte by byte as unsigned values.
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, key);
        out += ':';
        append_canonical(out, member);
      }
      out += '}';
      return;
    }
    default:  // null (and kinds a parsed value never holds)
      out += "null";
      return;
  }
}

}  // namespace

std::string write_canonical_json(const JsonValue& value) {
  std::string out;
  append_canonical(out, value);
  return out;
}

std::string compute_request_fingerprint(std::uint32_t protocol_version, std::string_view action,
                                        const JsonValue& params) {
  std::string text;
  append_json_u64(text, protocol_version);
  text += '\n';
  text += action;
  text += '\n';
  append_canonical(text, params);
  return sha256_hex(text);
}

}  // namespace tessarune
