/*
 * Turns values into JSON text by appending to a string. The two recursive value functions walk a
 * JsonValue tree and share their string and number forms with JsonTextWriter, so both routes write
 * scalars alike. JsonTextWriter builds a document step by step: a begin call opens a level, key or
 * element goes before each value inside it, and the matching end call closes it. Its has_member_
 * stack holds one flag per open level, from which commas, line breaks and indentation follow. The
 * caller has to keep these calls balanced and in order.
 */
#include "records/json/text_writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace tessarune {
namespace {

// 0: unchanged; otherwise the escape's second character ('u' for \u00XX).
constexpr auto kEscapes = [] {
  std::array<char, 256> table{};
  // This loop must run first: the entries below then replace 'u' for the five control characters
  // that have a short escape.
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['"'] = '"';
  table['\\'] = '\\';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  return table;
}();

void append_indent(std::string& out, std::size_t depth) { out.append(depth * 2, ' '); }

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t run_start = 0;
  // Unescaped bytes are copied in runs, flushed when an escape is needed and once more after the
  // loop. Bytes from 0x80 up have no table entry and pass through unchanged; the cast to unsigned
  // char keeps them from becoming negative indexes.
  for (std::size_t i = 0; i < text.size(); ++i) {
    char escape = kEscapes[static_cast<unsigned char>(text[i])];
    if (escape == 0) continue;
    out.append(text.data() + run_start, i - run_start);
    run_start = i + 1;
    out += '\\';
    out += escape;
    if (escape == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      unsigned char c = static_cast<unsigned char>(text[i]);
      out += "00";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  out.append(text.data() + run_start, text.size() - run_start);
  out += '"';
}

std::string encode_json_string(std::string_view text) {
  std::string out;
  out.reserve(128);
  append_json_string(out, text);
  return out;
}

void append_json_u64(std::string& out, std::uint64_t value) {
  // The longest 64-bit value has 20 digits, so to_chars cannot run out of room and its error code
  // is not examined.
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out.append(buf, end);
}

void append_json_i64(std::string& out, std::int64_t value) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out.append(buf, end);
}

void append_json_f64(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Zero is handled apart because its sign must survive and the digit layout below has no form for
  // it.
  if (value == 0.0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form: "-d.ddde+XX".
  char sci[40];
  // The digits and the exponent are taken apart and laid out again below: 1234.5 arrives as
  // "1.2345e+03" and leaves digits "12345" with exponent 3.
  char* sci_end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  const char* p = sci;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[24];
  std::size_t n = 0;
  for (; p < sci_end && *p != 'e'; ++p)
    if (*p != '.') digits[n++] = *p;
  int exponent = 0;
  // from_chars does not accept a leading plus, so it is stepped over; a minus is read as part of
  // the number.
  std::from_chars(p + 1 + (p[1] == '+'), sci_end, exponent);

  if (exponent >= 0 && exponent <= 15) {
    std::size_t int_digits = static_cast<std::size_t>(exponent) + 1;
    // Too few digits to reach the decimal point: 1e15 becomes 1, fifteen zeros and ".0", which
    // keeps it recognisable as a float. With exponent 16 the value takes the last branch and is
    // written "1e+16".
    if (n <= int_digits) {
      out.append(digits, n);
      out.append(int_digits - n, '0');
      out += ".0";
    } else {
      // For 1234.5 int_digits is 4, so the point goes between "1234" and "5".
      out.append(digits, int_digits);
      out += '.';
      out.append(digits + int_digits, n - int_digits);
    }
  } else if (exponent >= -5 && exponent <= -1) {
    // For 0.00123 the exponent is -3, so two zeros stand between the point and "123".
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits, n);
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits + 1, n - 1);
    }
    // The exponent is written without padding, and a single digit gets no point: 1.5e-7 and 1e-7.
    out += exponent < 0 ? "e-" : "e+";
    append_json_u64(out, static_cast<std::uint64_t>(exponent < 0 ? -exponent : exponent));
  }
}

std::string format_json_float(double value) {
  std::string out;
  append_json_f64(out, value);
  return out;
}

// Recurses once per nesting level, so stack use grows with the depth of the value. Members come
// out in the order in which the object container iterates. Discarded and binary values have no
// JSON form and are written as null.
void append_json_value(std::string& out, const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::value_t::null:
    case JsonValue::value_t::discarded:
      out += "null";
      return;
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
      append_json_f64(out, value.get<double>());
      return;
    case JsonValue::value_t::string:
      append_json_string(out, value.get_ref<const std::string&>());
      return;
    case JsonValue::value_t::binary:
      out += "null";
      return;
    case JsonValue::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value.get_ref<const JsonValue::array_t&>()) {
        if (!first) out += ',';
        first = false;
        append_json_value(out, element);
      }
      out += ']';
      return;
    }
    case JsonValue::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const JsonValue::object_t&>()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, key);
        out += ':';
        append_json_value(out, member);
      }
      out += '}';
      return;
    }
  }
}

// The opening bracket goes wherever the text stands, so the caller indents the first line; `depth`
// governs only the lines after it. Children are indented by depth + 1 and the closing bracket by
// depth. Empty containers stay on one line as [] or {}, and scalars use the compact form.
void append_json_value_indented(std::string& out, const JsonValue& value, std::size_t depth) {
  if (value.is_array()) {
    const auto& elements = value.get_ref<const JsonValue::array_t&>();
    if (elements.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const auto& element : elements) {
      out += first ? "\n" : ",\n";
      first = false;
      append_indent(out, depth + 1);
      append_json_value_indented(out, element, depth + 1);
    }
    out += '\n';
    append_indent(out, depth);
    out += ']';
  } else if (value.is_object()) {
    const auto& members = value.get_ref<const JsonValue::object_t&>();
    if (members.empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (const auto& [key, member] : members) {
      out += first ? "\n" : ",\n";
      first = false;
      append_indent(out, depth + 1);
      append_json_string(out, key);
      out += ": ";
      append_json_value_indented(out, member, depth + 1);
    }
    out += '\n';
    append_indent(out, depth);
    out += '}';
  } else {
    append_json_value(out, value);
  }
}

std::string to_json_text(const JsonValue& value) {
  std::string out;
  append_json_value(out, value);
  return out;
}

std::string to_json_text_indented(const JsonValue& value) {
  std::string out;
  append_json_value_indented(out, value, 0);
  return out;
}

// Writes no separator itself, so for a nested container key or element has to be called first.
void JsonTextWriter::open(char bracket) {
  out_ += bracket;
  has_member_.push_back(false);
}

void JsonTextWriter::close(char bracket) {
  // The flag is read before its level is popped, while the indentation uses the size after the
  // pop, which lines the closing bracket up with the line that opened it. A container without
  // members closes at once, as {} or [].
  bool had_member = !has_member_.empty() && has_member_.back();
  if (!has_member_.empty()) has_member_.pop_back();
  if (layout_ == JsonLayout::indented && had_member) {
    out_ += '\n';
    append_indent(out_, has_member_.size());
  }
  out_ += bracket;
}

void JsonTextWriter::begin_object() { open('{'); }
void JsonTextWriter::end_object() { close('}'); }
void JsonTextWriter::begin_array() { open('['); }
void JsonTextWriter::end_array() { close(']'); }

void JsonTextWriter::separator() {
  // Outside any container there is nothing to separate, so a top-level value starts without a
  // comma or line break.
  if (has_member_.empty()) return;
  // The comma depends on the flag's old value, so it must be tested before the flag is set.
  if (has_member_.back()) out_ += ',';
  has_member_.back() = true;
  if (layout_ == JsonLayout::indented) {
    out_ += '\n';
    append_indent(out_, has_member_.size());
  }
}

void JsonTextWriter::key(std::string_view key) {
  separator();
  append_json_string(out_, key);
  out_ += layout_ == JsonLayout::indented ? ": " : ":";
}

void JsonTextWriter::element() { separator(); }

void JsonTextWriter::json_value(const JsonValue& value) {
  if (layout_ == JsonLayout::indented)
    append_json_value_indented(out_, value, has_member_.size());
  else
    append_json_value(out_, value);
}

}  // namespace tessarune
