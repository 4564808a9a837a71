#pragma once
// JSON text: escaping, number forms, writing a JSON value, and the record writer
// state used by the field writers (compact or indented layout).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/value.h"

namespace tessarune {

// Appends the JSON string literal of `text` (quotes included).
void append_json_string(std::string& out, std::string_view text);
// The complete JSON string literal of `text`.
std::string encode_json_string(std::string_view text);

void append_json_u64(std::string& out, std::uint64_t value);
void append_json_i64(std::string& out, std::int64_t value);
// The float form: shortest round-trip digits, "1.0", "0.00001", "1e+16", "-0.0";
// a value that is not finite is written as null.
void append_json_f64(std::string& out, double value);
std::string format_json_float(double value);

// A JSON value as text, members in key order. `depth` is the nesting level the
// value stands at in the indented layout (0 for a whole document).
void append_json_value(std::string& out, const JsonValue& value);
void append_json_value_indented(std::string& out, const JsonValue& value, std::size_t depth);
std::string to_json_text(const JsonValue& value);
std::string to_json_text_indented(const JsonValue& value);

enum class JsonLayout { compact, indented };

// The writer of one record's text: tracks whether a member is the first of its
// object or array and, indented, the depth.
class JsonTextWriter {
 public:
  explicit JsonTextWriter(JsonLayout layout = JsonLayout::compact) : layout_(layout) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Starts a member: separator, key and colon; the member's value follows.
  void key(std::string_view key);
  // Starts an array element; the element's value follows.
  void element();

  void string_value(std::string_view text) { append_json_string(out_, text); }
  void u64_value(std::uint64_t v) { append_json_u64(out_, v); }
  void i64_value(std::int64_t v) { append_json_i64(out_, v); }
  void f64_value(double v) { append_json_f64(out_, v); }
  void bool_value(bool v) { out_ += v ? "true" : "false"; }
  void null_value() { out_ += "null"; }
  void json_value(const JsonValue& value);
  // A value already written as compact JSON text, put in as it is (compact layout).
  void json_text(std::string_view text) { out_ += text; }

  JsonLayout layout() const { return layout_; }
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void open(char bracket);
  void close(char bracket);
  void separator();

  std::string out_;
  JsonLayout layout_;
  std::vector<bool> has_member_;  // one entry per open object or array
};

}  // namespace tessarune
