#pragma once
// Reads a record from a JSON value already in memory (errors carry no position).

#include "records/json/reader.h"

namespace tessarune {

class ValueReader final : public JsonReader {
 public:
  explicit ValueReader(const JsonValue& value) : value_(value) {}

  std::string data_error(std::string message) override { return message; }
  bool reads_text() const override { return false; }
  Result<std::string> read_string(std::string_view expected) override;
  Result<bool> read_bool(std::string_view expected) override;
  Result<std::uint64_t> read_unsigned(std::string_view expected, std::uint64_t max) override;
  Result<std::int64_t> read_signed(std::string_view expected, std::int64_t min, std::int64_t max) override;
  Result<double> read_float(std::string_view expected) override;
  Result<JsonValue> read_value() override { return value_; }
  Result<void> skip_value() override { return {}; }
  Result<bool> read_null() override { return value_.is_null(); }
  Result<void> read_struct(std::string_view expected, StructVisitor& visitor) override;
  Result<void> read_sequence(std::string_view expected,
                             const std::function<Result<void>(ElementAccess&)>& visit) override;
  Result<std::size_t> read_unit_variant(std::span<const std::string_view> variants) override;

 private:
  Failure invalid_type(std::string_view expected) const;
  // Reads the elements of an array value; more elements than were read fail.
  Result<void> read_elements(const std::function<Result<void>(ElementAccess&)>& visit);

  const JsonValue& value_;
};

}  // namespace tessarune
