// The lexical layer of the text reader: positions, white space, literals, numbers
// and strings (read, or only checked when a member is skipped).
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

// Picks the sequence length by the size of the code point and puts six bits in each continuation
// byte, high bits first: U+20AC takes the third branch and becomes 0xE2 0x82 0xAC. Surrogates are
// not checked here; parse_unicode_escape combines or rejects them before it calls.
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

// Gives -1 for a character that is not a hex digit, which lets decode_hex_escape go through all
// four characters before it fails.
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
  // The first integer digit has exponent int_digits - 1, and each zero passed lowers it by one.
  // For 0.00123 the position starts at 0, three zeros bring it to -3, and the digit 1 fixes lead
  // at -3.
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
    // The cap keeps the sum from overflowing however many exponent digits the literal has.
    for (; k < literal.size(); ++k) exponent = std::min<long long>(exponent * 10 + (literal[k] - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  // For 12.5e300 this is 1 + 300 = 301.
  return lead + exponent;
}

}  // namespace

// Counts lines from the start of the text, a cost paid only when an error is built. `index` is
// exclusive and must not exceed the text's size. The column is the number of bytes after the last
// newline before it, so an index just past a newline gives column 0.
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

// Leaves pos_ on the byte it returns, so the caller still has to consume it; nullopt means the
// text has ended.
std::optional<unsigned char> TextReader::skip_whitespace() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++pos_;
  }
  return std::nullopt;
}

// Each byte is consumed before it is compared, so the reported column counts the mismatching byte
// too.
Result<void> TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return error("EOF while parsing a value");
    if (text_[pos_++] != expected) return error("expected ident");
  }
  return {};
}

// For a negative number the minus sign must already be consumed; `start` steps back over it so
// that the float path sees the whole literal. Plain integers that fit stay exact, while a
// fraction, an exponent or too many digits sends the literal through parse_fraction_or_exponent.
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
      // Tested before multiplying, since the product itself could wrap. After 1844674407370955161
      // a digit 5 still fits, giving the largest 64-bit value, but a digit 6 switches to the float
      // path.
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
    // A magnitude of exactly 2^63 also arrives here. Subtracting in unsigned arithmetic avoids
    // negating a signed value that has no positive counterpart, so -9223372036854775808 is kept
    // exactly.
    n.kind = Number::signed_integer;
    n.i = static_cast<std::int64_t>(0 - significand);
  }
  return n;
}

// Only checks the grammar while moving pos_; the value comes from converting the literal again
// from `start`. After an oversized integer neither part needs to be present, and both blocks are
// then passed over.
Result<TextReader::Number> TextReader::parse_fraction_or_exponent(std::size_t start, bool positive) {
  if (peek() == '.') {
    ++pos_;
    std::size_t digits = 0;
    while (auto p = peek()) {
      if (!is_digit(*p)) break;
      ++pos_;
      ++digits;
    }
    // The offending byte has not been consumed, hence peek_error: "1.x" is an invalid number,
    // while "1." at the end of the text is reported as EOF.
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
  // The literal has already been checked against the grammar, so the end pointer carries no news.
  // from_chars accepts the leading minus and does not depend on the locale.
  auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports the same code for too large and too small, so the decimal exponent
    // decides: 1e400 is an error, while 1e-400 becomes a zero that keeps its sign.
    if (leading_exponent(literal) > 0) return error("number out of range");
    return positive ? 0.0 : -0.0;
  }
  if (!std::isfinite(value)) return error("number out of range");
  return value;
}

Result<std::uint16_t> TextReader::decode_hex_escape() {
  // Moving to the end first makes the error point at the end of the text instead of at the cut-off
  // escape.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return error("EOF while parsing a string");
  }
  std::uint16_t value = 0;
  // A bad digit is only noted here; the error waits until all four characters are consumed, so its
  // position is the same whichever of them was wrong.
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

// Expects the backslash to be consumed already and appends the decoded character to `out`.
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
  // The byte found is left unconsumed, so after success callers may read text_[pos_] without a
  // bounds check. Bytes from 0x80 up are passed over here.
  while (pos_ < text_.size()) {
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"' || c == '\\' || c < 0x20) return {};
    ++pos_;
  }
  return error("EOF while parsing a string");
}

// Starts just after the opening quote and consumes the closing one. Unescaped stretches are copied
// as whole runs, and `run` is reset after each escape so that its raw characters are not copied as
// well.
Result<std::string> TextReader::parse_string_body() {
  std::string out;
  std::size_t run = pos_;
  while (true) {
    TRY_STATUS(scan_to_string_special());
    out.append(text_.data() + run, pos_ - run);
    char c = text_[pos_++];
    if (c == '"') {
      // Checked once over the decoded string, so an ill-formed byte is reported at the closing
      // quote, not where it stands.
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
  // At the end of the text this gives 0 and leaves pos_ alone; as 0 is not a digit, the callers
  // below fall into their error branches.
  auto next_or_null = [&]() -> unsigned char {
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : 0;
  };
  auto skip_digits = [&] {
    while (auto p = peek()) {
      if (!is_digit(*p)) break;
      ++pos_;
    }
  };
  // A minus sign is not accepted here, so it has to be consumed beforehand. Since no value is
  // computed, 1e999 passes, although parse_number would reject it as out of range.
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

}  // namespace tessarune
