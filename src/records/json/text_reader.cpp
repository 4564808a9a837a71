/*
 * Reads JSON text in one forward pass, with pos_ as the cursor shared by every method. A read
 * skips whitespace, picks a branch from the next byte, steps past it and parses the rest.
 * Containers are bracketed by enter_nesting and leave_nesting; Elements walks arrays and
 * has_next_key walks objects, both leaving the closing bracket for the container's reader to
 * consume. Callers finish with finish(), which refuses leftover text.
 */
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

}  // namespace

// Holds only a reference to the reader and moves the same cursor, so it must not outlive the
// reader, and each element has to be read in full before has_next is called again.
class TextReader::Elements final : public ElementAccess {
 public:
  explicit Elements(TextReader& reader) : reader_(reader) {}
  Result<bool> has_next() override {
    auto p = reader_.skip_whitespace();
    if (!p) return reader_.peek_error("EOF while parsing a list");
    // The bracket stays unread, so asking again still answers false. RecordReader relies on this
    // when several trailing fields take their defaults.
    if (*p == ']') return false;
    if (*p == ',' && !first_) {
      ++reader_.pos_;
      p = reader_.skip_whitespace();
    } else if (first_) {
      // No comma is due before the first element. In `[,1]` the comma is therefore left in place
      // for the element's own read to refuse.
      first_ = false;
    } else {
      return reader_.peek_error("expected `,` or `]`");
    }
    if (!p) return reader_.peek_error("EOF while parsing a value");
    // Reached only after a comma, because an empty array has already answered false above.
    if (*p == ']') return reader_.peek_error("trailing comma");
    return true;
  }
  JsonReader& reader() override { return reader_; }
  std::string data_error(std::string message) override { return reader_.data_error(std::move(message)); }

 private:
  TextReader& reader_;
  bool first_ = true;
};


Result<void> TextReader::finish() {
  if (skip_whitespace()) return peek_error("trailing characters");
  return {};
}

// Checks and passes over one value without building it. Open brackets are kept in a vector instead
// of on the call stack, yet they still count against the nesting limit.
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
    // Right after an opening bracket no comma may come, but the container may close at once. After
    // a finished value either is allowed.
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
        // The container just closed is itself a finished value inside its parent, so a comma may
        // follow it.
        accept_comma = true;
        continue;
      }
      if (accept_comma) return peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      break;
    }
    // In an object the key and colon are passed here, so the outer loop always starts at a value.
    // After the comma in `{"a":1,}` the brace is met here and gives "key must be a string".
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

// The caller must have found a byte at the cursor, since the default branch reads it unchecked.
// Scalars are parsed in full to describe them, so a malformed one reports its own syntax error
// instead of a type mismatch.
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

// Called while the cursor is still on the opening bracket. With 3 remaining, two levels open and
// the third fails. Each success needs a matching leave_nesting, or later siblings would use up the
// depth.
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

// On true the cursor is on the key's opening quote, on false it is on the closing brace; the
// caller steps over either one. `first` must start true for each object and is cleared here.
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

// Also catches a visitor that stopped early. A two-field record given [1,2,3] leaves the cursor at
// `,3]` and gets "trailing characters", while [1,2,] gets "trailing comma".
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

// The minus sign is consumed here and passed on as a flag, so parse_number starts after it.
Result<TextReader::Number> TextReader::read_number(std::string_view expected) {
  auto p = skip_whitespace();
  if (!p) return peek_error("EOF while parsing a value");
  const bool negative = *p == '-';
  if (!negative && !is_digit(*p)) return invalid_type(expected);
  if (negative) ++pos_;
  return parse_number(!negative);
}

// Fractions are a type error, while negative or too large integers are a value error: 4294967296
// read as u32 gives "invalid value: integer `4294967296`, expected u32".
Result<std::uint64_t> TextReader::read_unsigned(std::string_view expected, std::uint64_t max) {
  const Number n = TRY(read_number(expected));
  if (n.kind == Number::floating) return fail(data_error(invalid_type_error(describe_float(n.f), expected)));
  if (n.kind == Number::signed_integer)
    return fail(data_error(invalid_value_error(describe_signed(n.i), expected)));
  if (n.u > max) return fail(data_error(invalid_value_error(describe_unsigned(n.u), expected)));
  return n.u;
}

Result<std::int64_t> TextReader::read_signed(std::string_view expected, std::int64_t min, std::int64_t max) {
  const Number n = TRY(read_number(expected));
  if (n.kind == Number::floating) return fail(data_error(invalid_type_error(describe_float(n.f), expected)));
  if (n.kind == Number::unsigned_integer) {
    // The comparison is made unsigned so that numbers above the int64 range are refused before the
    // cast below. It needs `max` to be zero or more.
    if (n.u > static_cast<std::uint64_t>(max))
      return fail(data_error(invalid_value_error(describe_unsigned(n.u), expected)));
    return static_cast<std::int64_t>(n.u);
  }
  if (n.i < min) return fail(data_error(invalid_value_error(describe_signed(n.i), expected)));
  return n.i;
}

// Integers are accepted and converted. Above 2^53 they may round: 9007199254740993 becomes
// 9007199254740992.
Result<double> TextReader::read_float(std::string_view expected) {
  const Number n = TRY(read_number(expected));
  if (n.kind == Number::unsigned_integer) return static_cast<double>(n.u);
  if (n.kind == Number::signed_integer) return static_cast<double>(n.i);
  return n.f;
}

Result<bool> TextReader::read_null() {
  // Only whitespace is consumed on false. End of input also answers false, leaving the read that
  // follows to report it.
  if (skip_whitespace() != 'n') return false;
  ++pos_;
  TRY_STATUS(parse_ident("ull"));
  return true;
}

// Recurses for each nested container, with enter_nesting bounding the depth.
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
        // Overwrites an earlier member of the same name, so {"a":1,"a":2} yields 2.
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
      // The visitor judges the key before the colon is checked, so a duplicate or refused key is
      // reported ahead of a missing colon.
      int field = TRY(visitor.visit_key(*this, key));
      TRY_STATUS(expect_colon());
      if (field >= 0)
        TRY_STATUS(visitor.visit_value(*this, field));
      else
        TRY_STATUS(skip_value());
    }
    // The brace is consumed before the visitor looks for missing fields, so those errors are made
    // with the cursor past the object.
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
  // `visit` may stop before the end of the array; end_sequence then refuses what is left.
  TRY_STATUS(visit(access));
  TRY_STATUS(end_sequence());
  leave_nesting();
  return {};
}

// Accepts "a" or {"a":null}. The index returned is the position in `variants`, which
// read_enum_field casts straight to the enum, so both must be in the same order.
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
  // For `{}` the cursor is on the brace, which starts no value, so invalid_type answers "expected
  // value".
  if (*q != '"') return invalid_type("variant identifier");
  ++pos_;
  std::size_t index = TRY(find(TRY(parse_string_body())));
  TRY_STATUS(expect_colon());
  q = skip_whitespace();
  if (!q) return peek_error("EOF while parsing a value");
  // {"a":5} fails here with "invalid type: integer `5`, expected unit".
  if (*q != 'n') return invalid_type("unit");
  ++pos_;
  TRY_STATUS(parse_ident("ull"));
  leave_nesting();
  q = skip_whitespace();
  if (!q) return error("EOF while parsing an object");
  // A second member is refused too: the comma in {"a":null,"b":null} is not a closing brace.
  if (*q != '}') return error("expected value");
  ++pos_;
  return index;
}

}  // namespace tessarune
