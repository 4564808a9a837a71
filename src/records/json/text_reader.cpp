#include "records/json/text_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "records/json/read_errors.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The decimal exponent of a number literal's leading non-zero digit (value about
// d.ddd x 10^e); used to tell an overflow from an underflow.
long long leading_exponent(std::string_view literal) {
  std::size_t i = literal[0] == '-' ? 1 : 0;
  long long position = 0;  // exponent of the digit at i
  std::size_t int_digits = 0;
  for (std::size_t k = i; k < literal.size() && is_digit(literal[k]); ++k) ++int_digits;
  long long lead = std::numeric_limits<long long>::min();
  position = static_cast<long long>(int_digits) - 1;
  for (; i < literal.size(); ++i) {
    char c = literal[i];
    if (c == '.') continue;
    if (!is_digit(c)) break;
    if (c != '0') {
      lead = position;
      break;
    }
    --position;
  }
  std::size_t e = literal.find_first_of("eE");
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::size_t k = e + 1;
    bool negative = false;
    if (literal[k] == '+' || literal[k] == '-') negative = literal[k++] == '-';
    for (; k < literal.size(); ++k) exponent = std::min<long long>(exponent * 10 + (literal[k] - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  return lead + exponent;
}

}  // namespace

class TextReader::Elements final : public ElementAccess {
 public:
  explicit Elements(TextReader& reader) : reader_(reader) {}
  Result<bool> has_next() override {
    auto p = reader_.skip_whitespace();
    if (!p) return reader_.peek_error("EOF while parsing a list");
    if (*p == ']') return false;
    if (*p == ',' && !first_) {
      ++reader_.pos_;
      p = reader_.skip_whitespace();
    } else if (first_) {
      first_ = false;
    } else {
      return reader_.peek_error("expected `,` or `]`");
    }
    if (!p) return reader_.peek_error("EOF while parsing a value");
    if (*p == ']') return reader_.peek_error("trailing comma");
    return true;
  }
  JsonReader& reader() override { return reader_; }
  std::string data_error(std::string message) override { return reader_.data_error(std::move(message)); }

 private:
  TextReader& reader_;
  bool first_ = true;
};

std::string TextReader::with_position(std::string message, std::size_t index) const {
  std::size_t line = 1, line_start = 0;
  for (std::size_t k = 0; k < index; ++k)
    if (text_[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  message += " at line ";
  message += std::to_string(line);
  message += " column ";
  message += std::to_string(index - line_start);
  return message;
}

std::optional<unsigned char> TextReader::skip_whitespace() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++pos_;
  }
  return std::nullopt;
}

Result<void> TextReader::finish() {
  if (skip_whitespace()) return peek_error("trailing characters");
  return {};
}

Result<void> TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return error("EOF while parsing a value");
    if (text_[pos_++] != expected) return error("expected ident");
  }
  return {};
}

Result<TextReader::Number> TextReader::parse_number(bool positive) {
  std::size_t start = positive ? pos_ : pos_ - 1;
  if (pos_ >= text_.size()) return error("EOF while parsing a value");
  unsigned char c = static_cast<unsigned char>(text_[pos_++]);
  std::uint64_t significand = 0;
  if (c == '0') {
    if (auto p = peek(); p && is_digit(*p)) return peek_error("invalid number");
  } else if (c >= '1' && c <= '9') {
    significand = c - '0';
    while (auto p = peek()) {
      if (!is_digit(*p)) break;
      std::uint64_t digit = *p - '0';
      if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        // Too large for 64 bits: the number is read as a float.
        while (auto q = peek()) {
          if (!is_digit(*q)) break;
          ++pos_;
        }
        return parse_fraction_or_exponent(start, positive);
      }
      ++pos_;
      significand = significand * 10 + digit;
    }
  } else {
    return error("invalid number");
  }
  if (auto p = peek(); p && (*p == '.' || *p == 'e' || *p == 'E')) return parse_fraction_or_exponent(start, positive);
  Number n{};
  if (positive) {
    n.kind = Number::unsigned_integer;
    n.u = significand;
  } else if (significand == 0 || significand > (std::uint64_t{1} << 63)) {
    n.kind = Number::floating;  // -0 and integers below the signed range are floats
    n.f = -static_cast<double>(significand);
  } else {
    n.kind = Number::signed_integer;
    n.i = static_cast<std::int64_t>(0 - significand);
  }
  return n;
}

Result<TextReader::Number> TextReader::parse_fraction_or_exponent(std::size_t start, bool positive) {
  if (peek() == '.') {
    ++pos_;
    std::size_t digits = 0;
    while (auto p = peek()) {
      if (!is_digit(*p)) break;
      ++pos_;
      ++digits;
    }
    if (digits == 0) return peek() ? peek_error("invalid number") : peek_error("EOF while parsing a value");
  }
  if (auto p = peek(); p && (*p == 'e' || *p == 'E')) {
    ++pos_;
    if (auto sign = peek(); sign && (*sign == '+' || *sign == '-')) ++pos_;
    if (pos_ >= text_.size()) return error("EOF while parsing a value");
    if (!is_digit(static_cast<unsigned char>(text_[pos_++]))) return error("invalid number");
    while (auto q = peek()) {
      if (!is_digit(*q)) break;
      ++pos_;
    }
  }
  Number n{};
  n.kind = Number::floating;
  n.f = TRY(float_from_literal(start, positive));
  return n;
}

Result<double> TextReader::float_from_literal(std::size_t start, bool positive) {
  std::string_view literal = text_.substr(start, pos_ - start);
  double value = 0;
  auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    if (leading_exponent(literal) > 0) return error("number out of range");
    return positive ? 0.0 : -0.0;
  }
  if (!std::isfinite(value)) return error("number out of range");
  return value;
}

Result<std::uint16_t> TextReader::decode_hex_escape() {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return error("EOF while parsing a string");
  }
  std::uint16_t value = 0;
  bool valid = true;
  for (int k = 0; k < 4; ++k) {
    int d = hex_digit(text_[pos_ + k]);
    if (d < 0) valid = false;
    value = static_cast<std::uint16_t>(value * 16 + (d < 0 ? 0 : d));
  }
  pos_ += 4;
  if (!valid) return error("invalid escape");
  return value;
}

Result<void> TextReader::parse_unicode_escape(std::string& out) {
  std::uint16_t n = TRY(decode_hex_escape());
  if (n >= 0xDC00 && n <= 0xDFFF) return error("lone leading surrogate in hex escape");
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(out, n);
    return {};
  }
  // A leading surrogate: a trailing one must follow as another \u escape.
  for (char expected : {'\\', 'u'}) {
    if (pos_ >= text_.size()) return error("EOF while parsing a string");
    if (text_[pos_++] != expected) return error("unexpected end of hex escape");
  }
  std::uint16_t n2 = TRY(decode_hex_escape());
  if (n2 < 0xDC00 || n2 > 0xDFFF) return error("lone leading surrogate in hex escape");
  append_utf8(out, ((static_cast<std::uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return {};
}

Result<void> TextReader::parse_escape(std::string& out) {
  if (pos_ >= text_.size()) return error("EOF while parsing a string");
  switch (text_[pos_++]) {
    case '"': out += '"'; return {};
    case '\\': out += '\\'; return {};
    case '/': out += '/'; return {};
    case 'b': out += '\b'; return {};
    case 'f': out += '\f'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case 'u': return parse_unicode_escape(out);
    default: return error("invalid escape");
  }
}

// Moves to the next quote, backslash or control character of a string.
Result<void> TextReader::scan_to_string_special() {
  while (pos_ < text_.size()) {
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"' || c == '\\' || c < 0x20) return {};
    ++pos_;
  }
  return error("EOF while parsing a string");
}

Result<std::string> TextReader::parse_string_body() {
  std::string out;
  std::size_t run = pos_;
  while (true) {
    TRY_STATUS(scan_to_string_special());
    out.append(text_.data() + run, pos_ - run);
    char c = text_[pos_++];
    if (c == '"') {
      if (!is_valid_utf8(out)) return error("invalid unicode code point");
      return out;
    }
    if (c != '\\') return error("control character (\\u0000-\\u001F) found while parsing a string");
    TRY_STATUS(parse_escape(out));
    run = pos_;
  }
}

// Skipped strings are checked for their syntax only.
Result<void> TextReader::skip_string_body() {
  while (true) {
    TRY_STATUS(scan_to_string_special());
    char c = text_[pos_++];
    if (c == '"') return {};
    if (c != '\\') return error("control character (\\u0000-\\u001F) found while parsing a string");
    if (pos_ >= text_.size()) return error("EOF while parsing a string");
    switch (text_[pos_++]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
      case 'u': TRY_STATUS(decode_hex_escape()); break;
      default: return error("invalid escape");
    }
  }
}

// Skipped numbers are checked for their syntax only; their value is not computed.
Result<void> TextReader::skip_number() {
  auto next_or_null = [&]() -> unsigned char {
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : 0;
  };
  auto skip_digits = [&] {
    while (auto p = peek()) {
      if (!is_digit(*p)) break;
      ++pos_;
    }
  };
  unsigned char c = next_or_null();
  if (c == '0') {
    if (auto p = peek(); p && is_digit(*p)) return peek_error("invalid number");
  } else if (c >= '1' && c <= '9') {
    skip_digits();
  } else {
    return error("invalid number");
  }
  if (peek() == '.') {
    ++pos_;
    auto p = peek();
    if (!p || !is_digit(*p)) return peek_error("invalid number");
    skip_digits();
  }
  if (auto p = peek(); p && (*p == 'e' || *p == 'E')) {
    ++pos_;
    if (auto sign = peek(); sign && (*sign == '+' || *sign == '-')) ++pos_;
    if (!is_digit(next_or_null())) return error("invalid number");
    skip_digits();
  }
  return {};
}

Result<void> TextReader::skip_value() {
  std::vector<char> enclosing;  // the open brackets around the place being skipped
  while (true) {
    auto p = skip_whitespace();
    if (!p) return peek_error("EOF while parsing a value");
    bool opened = false;
    switch (*p) {
      case 'n': ++pos_; TRY_STATUS(parse_ident("ull")); break;
      case 't': ++pos_; TRY_STATUS(parse_ident("rue")); break;
      case 'f': ++pos_; TRY_STATUS(parse_ident("alse")); break;
      case '-': ++pos_; TRY_STATUS(skip_number()); break;
      case '"': ++pos_; TRY_STATUS(skip_string_body()); break;
      case '[':
      case '{':
        TRY_STATUS(enter_nesting());
        ++pos_;
        enclosing.push_back(static_cast<char>(*p));
        opened = true;
        break;
      default:
        if (!is_digit(*p)) return peek_error("expected value");
        TRY_STATUS(skip_number());
    }
    if (enclosing.empty()) return {};
    bool accept_comma = !opened;
    // Close every container that ends here, then step to the next element or member.
    while (true) {
      auto q = skip_whitespace();
      char frame = enclosing.back();
      if (!q) return peek_error(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (*q == ',' && accept_comma) {
        ++pos_;
        break;
      }
      if ((*q == ']' && frame == '[') || (*q == '}' && frame == '{')) {
        ++pos_;
        enclosing.pop_back();
        leave_nesting();
        if (enclosing.empty()) return {};
        accept_comma = true;
        continue;
      }
      if (accept_comma) return peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      break;
    }
    if (enclosing.back() == '{') {
      auto q = skip_whitespace();
      if (!q) return peek_error("EOF while parsing an object");
      if (*q != '"') return peek_error("key must be a string");
      ++pos_;
      TRY_STATUS(skip_string_body());
      TRY_STATUS(expect_colon());
    }
  }
}

Failure TextReader::invalid_type(std::string_view expected) {
  auto p = peek();
  std::string found;
  switch (p.value_or(0)) {
    case 'n':
      ++pos_;
      if (auto r = parse_ident("ull"); !r) return Failure(r.error());
      found = "null";
      break;
    case 't':
      ++pos_;
      if (auto r = parse_ident("rue"); !r) return Failure(r.error());
      found = describe_boolean(true);
      break;
    case 'f':
      ++pos_;
      if (auto r = parse_ident("alse"); !r) return Failure(r.error());
      found = describe_boolean(false);
      break;
    case '"': {
      ++pos_;
      auto s = parse_string_body();
      if (!s) return Failure(s.error());
      found = describe_string(*s);
      break;
    }
    // A container is not consumed to describe it: the error points at its bracket.
    case '[': return fail(with_position(invalid_type_error("sequence", expected), pos_ + 1));
    case '{': return fail(with_position(invalid_type_error("map", expected), pos_ + 1));
    default: {
      bool negative = *p == '-';
      if (!negative && !is_digit(*p)) return peek_error("expected value");
      if (negative) ++pos_;
      auto n = parse_number(!negative);
      if (!n) return Failure(n.error());
      found = n->kind == Number::unsigned_integer ? describe_unsigned(n->u)
              : n->kind == Number::signed_integer ? describe_signed(n->i)
                                                  : describe_float(n->f);
    }
  }
  return fail(data_error(invalid_type_error(found, expected)));
}

Result<void> TextReader::enter_nesting() {
  if (--remaining_depth_ == 0) return peek_error("recursion limit exceeded");
  return {};
}

Result<void> TextReader::expect_colon() {
  auto p = skip_whitespace();
  if (!p) return peek_error("EOF while parsing an object");
  if (*p != ':') return peek_error("expected `:`");
  ++pos_;
  return {};
}

Result<bool> TextReader::has_next_key(bool& first) {
  auto p = skip_whitespace();
  if (!p) return peek_error("EOF while parsing an object");
  if (*p == '}') return false;
  if (*p == ',' && !first) {
    ++pos_;
    p = skip_whitespace();
  } else if (first) {
    first = false;
  } else {
    return peek_error("expected `,` or `}`");
  }
  if (!p) return peek_error("EOF while parsing a value");
  if (*p == '"') return true;
  if (*p == '}') return peek_error("trailing comma");
  return peek_error("key must be a string");
}

Result<void> TextReader::end_sequence() {
  auto p = skip_whitespace();
  if (!p) return peek_error("EOF while parsing a list");
  if (*p == ']') {
    ++pos_;
    return {};
  }
  if (*p == ',') {
    ++pos_;
    if (skip_whitespace() == ']') return peek_error("trailing comma");
  }
  return peek_error("trailing characters");
}

Result<std::string> TextReader::read_string(std::string_view expected) {
  auto p = skip_whitespace();
  if (!p) return peek_error("EOF while parsing a value");
  if (*p != '"') return invalid_type(expected);
  ++pos_;
  return parse_string_body();
}

Result<bool> TextReader::read_bool(std::string_view expected) {
  auto p = skip_whitespace();
  if (!p) return peek_error("EOF while parsing a value");
  if (*p == 't') {
    ++pos_;
    TRY_STATUS(parse_ident("rue"));
    return true;
  }
  if (*p == 'f') {
    ++pos_;
    TRY_STATUS(parse_ident("alse"));
    return false;
  }
  return invalid_type(expected);
}

Result<std::uint64_t> TextReader::read_unsigned(std::string_view expected, std::uint64_t max) {
  auto p = skip_whitespace();
  if (!p) return peek_error("EOF while parsing a value");
  bool negative = *p == '-';
  if (!negative && !is_digit(*p)) return invalid_type(expected);
  if (negative) ++pos_;
  Number n = TRY(parse_number(!negative));
  if (n.kind == Number::floating) return fail(data_error(invalid_type_error(describe_float(n.f), expected)));
  if (n.kind == Number::signed_integer)
    return fail(data_error(invalid_value_error(describe_signed(n.i), expected)));
  if (n.u > max) return fail(data_error(invalid_value_error(describe_unsigned(n.u), expected)));
  return n.u;
}

Result<std::int64_t> TextReader::read_signed(std::string_view expected, std::int64_t min, std::int64_t max) {
  auto p = skip_whitespace();
  if (!p) return peek_error("EOF while parsing a value");
  bool negative = *p == '-';
  if (!negative && !is_digit(*p)) return invalid_type(expected);
  if (negative) ++pos_;
  Number n = TRY(parse_number(!negative));
  if (n.kind == Number::floating) return fail(data_error(invalid_type_error(describe_float(n.f), expected)));
  if (n.kind == Number::unsigned_integer) {
    if (n.u > static_cast<std::uint64_t>(max))
      return fail(data_error(invalid_value_error(describe_unsigned(n.u), expected)));
    return static_cast<std::int64_t>(n.u);
  }
  if (n.i < min) return fail(data_error(invalid_value_error(describe_signed(n.i), expected)));
  return n.i;
}

Result<double> TextReader::read_float(std::string_view expected) {
  auto p = skip_whitespace();
  if (!p) return peek_error("EOF while parsing a value");
  bool negative = *p == '-';
  if (!negative && !is_digit(*p)) return invalid_type(expected);
  if (negative) ++pos_;
  Number n = TRY(parse_number(!negative));
  if (n.kind == Number::unsigned_integer) return static_cast<double>(n.u);
  if (n.kind == Number::signed_integer) return static_cast<double>(n.i);
  return n.f;
}

Result<bool> TextReader::read_null() {
  if (skip_whitespace() != 'n') return false;
  ++pos_;
  TRY_STATUS(parse_ident("ull"));
  return true;
}

Result<JsonValue> TextReader::read_value() {
  auto p = skip_whitespace();
  if (!p) return peek_error("EOF while parsing a value");
  switch (*p) {
    case 'n': ++pos_; TRY_STATUS(parse_ident("ull")); return JsonValue(nullptr);
    case 't': ++pos_; TRY_STATUS(parse_ident("rue")); return JsonValue(true);
    case 'f': ++pos_; TRY_STATUS(parse_ident("alse")); return JsonValue(false);
    case '"': ++pos_; return JsonValue(TRY(parse_string_body()));
    case '[': {
      TRY_STATUS(enter_nesting());
      ++pos_;
      JsonValue array = JsonValue::array();
      auto& elements = array.get_ref<JsonValue::array_t&>();
      Elements access(*this);
      while (TRY(access.has_next())) elements.push_back(TRY(read_value()));
      TRY_STATUS(end_sequence());
      leave_nesting();
      return array;
    }
    case '{': {
      TRY_STATUS(enter_nesting());
      ++pos_;
      JsonValue object = JsonValue::object();
      auto& members = object.get_ref<JsonValue::object_t&>();
      bool first = true;
      while (TRY(has_next_key(first))) {
        ++pos_;
        std::string key = TRY(parse_string_body());
        TRY_STATUS(expect_colon());
        members.insert_or_assign(std::move(key), TRY(read_value()));
      }
      ++pos_;
      leave_nesting();
      return object;
    }
    default: {
      bool negative = *p == '-';
      if (!negative && !is_digit(*p)) return peek_error("expected value");
      if (negative) ++pos_;
      Number n = TRY(parse_number(!negative));
      if (n.kind == Number::unsigned_integer) return JsonValue(n.u);
      if (n.kind == Number::signed_integer) return JsonValue(n.i);
      return JsonValue(n.f);
    }
  }
}

Result<void> TextReader::read_struct(std::string_view expected, StructVisitor& visitor) {
  auto p = skip_whitespace();
  if (!p) return peek_error("EOF while parsing a value");
  if (*p == '[') {
    TRY_STATUS(enter_nesting());
    ++pos_;
    Elements access(*this);
    TRY_STATUS(visitor.visit_elements(access));
    TRY_STATUS(end_sequence());
    leave_nesting();
    return {};
  }
  if (*p == '{') {
    TRY_STATUS(enter_nesting());
    ++pos_;
    bool first = true;
    while (TRY(has_next_key(first))) {
      ++pos_;
      std::string key = TRY(parse_string_body());
      int field = TRY(visitor.visit_key(*this, key));
      TRY_STATUS(expect_colon());
      if (field >= 0)
        TRY_STATUS(visitor.visit_value(*this, field));
      else
        TRY_STATUS(skip_value());
    }
    ++pos_;
    TRY_STATUS(visitor.visit_map_end(*this));
    leave_nesting();
    return {};
  }
  return invalid_type(expected);
}

Result<void> TextReader::read_sequence(std::string_view expected,
                                       const std::function<Result<void>(ElementAccess&)>& visit) {
  auto p = skip_whitespace();
  if (!p) return peek_error("EOF while parsing a value");
  if (*p != '[') return invalid_type(expected);
  TRY_STATUS(enter_nesting());
  ++pos_;
  Elements access(*this);
  TRY_STATUS(visit(access));
  TRY_STATUS(end_sequence());
  leave_nesting();
  return {};
}

Result<std::size_t> TextReader::read_unit_variant(std::span<const std::string_view> variants) {
  auto find = [&](const std::string& text) -> Result<std::size_t> {
    for (std::size_t i = 0; i < variants.size(); ++i)
      if (variants[i] == text) return i;
    return fail(data_error(unknown_variant_error(text, variants)));
  };
  auto p = skip_whitespace();
  if (!p) return peek_error("EOF while parsing a value");
  if (*p == '"') {
    ++pos_;
    return find(TRY(parse_string_body()));
  }
  if (*p != '{') return peek_error("expected value");
  TRY_STATUS(enter_nesting());
  ++pos_;
  auto q = skip_whitespace();
  if (!q) return peek_error("EOF while parsing a value");
  if (*q != '"') return invalid_type("variant identifier");
  ++pos_;
  std::size_t index = TRY(find(TRY(parse_string_body())));
  TRY_STATUS(expect_colon());
  q = skip_whitespace();
  if (!q) return peek_error("EOF while parsing a value");
  if (*q != 'n') return invalid_type("unit");
  ++pos_;
  TRY_STATUS(parse_ident("ull"));
  leave_nesting();
  q = skip_whitespace();
  if (!q) return error("EOF while parsing an object");
  if (*q != '}') return error("expected value");
  ++pos_;
  return index;
}

}  // namespace tessarune
