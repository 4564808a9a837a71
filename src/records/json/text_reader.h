#pragma once
// Streams one JSON text with the strict reading rules: RFC 8259, nesting of at most
// 127 levels, exact error texts each ending in " at line L column C".

#include <optional>
#include <string>
#include <string_view>

#include "records/json/reader.h"

namespace tessarune {

class TextReader final : public JsonReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  // After the value only white space may follow ("trailing characters").
  Result<void> finish();

  std::string data_error(std::string message) override { return with_position(std::move(message), pos_); }
  bool reads_text() const override { return true; }
  Result<std::string> read_string(std::string_view expected) override;
  Result<bool> read_bool(std::string_view expected) override;
  Result<std::uint64_t> read_unsigned(std::string_view expected, std::uint64_t max) override;
  Result<std::int64_t> read_signed(std::string_view expected, std::int64_t min, std::int64_t max) override;
  Result<double> read_float(std::string_view expected) override;
  Result<JsonValue> read_value() override;
  Result<void> skip_value() override;
  Result<bool> read_null() override;
  Result<void> read_struct(std::string_view expected, StructVisitor& visitor) override;
  Result<void> read_sequence(std::string_view expected,
                             const std::function<Result<void>(ElementAccess&)>& visit) override;
  Result<std::size_t> read_unit_variant(std::span<const std::string_view> variants) override;

 private:
  struct Number {
    enum Kind { unsigned_integer, signed_integer, floating } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };
  class Elements;

  std::optional<unsigned char> peek() const {
    if (pos_ < text_.size()) return static_cast<unsigned char>(text_[pos_]);
    return std::nullopt;
  }
  std::optional<unsigned char> skip_whitespace();
  // Errors at the current index and at the peeked byte.
  Failure error(std::string_view message) { return fail(with_position(std::string(message), pos_)); }
  Failure peek_error(std::string_view message) {
    return fail(with_position(std::string(message), std::min(text_.size(), pos_ + 1)));
  }
  std::string with_position(std::string message, std::size_t index) const;

  Result<void> parse_ident(std::string_view rest);
  Result<Number> parse_number(bool positive);
  // The number ahead, or the invalid-type error when a value of another kind is.
  Result<Number> read_number(std::string_view expected);
  Result<Number> parse_fraction_or_exponent(std::size_t start, bool positive);
  Result<double> float_from_literal(std::size_t start, bool positive);
  Result<void> scan_to_string_special();
  Result<std::string> parse_string_body();
  Result<void> parse_escape(std::string& out);
  Result<void> parse_unicode_escape(std::string& out);
  Result<std::uint16_t> decode_hex_escape();
  Result<void> skip_string_body();
  Result<void> skip_number();
  // The invalid-type error for the value ahead (scalars are consumed to describe them).
  Failure invalid_type(std::string_view expected);
  Result<void> enter_nesting();
  void leave_nesting() { ++remaining_depth_; }
  Result<void> expect_colon();
  Result<bool> has_next_key(bool& first);
  Result<void> end_sequence();

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_ = 128;
};

}  // namespace tessarune
