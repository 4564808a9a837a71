#pragma once
// The source a record is read from: JSON text (streamed, with positions in its
// errors) or a JSON value. Record readers are written once against this interface;
// the two sources differ only where the reading rules say they do.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "records/json/value.h"
#include "records/result.h"

namespace tessarune {

class JsonReader;

// The elements of an array, one at a time.
class ElementAccess {
 public:
  virtual ~ElementAccess() = default;
  // True when another element follows; it is then read from reader().
  virtual Result<bool> has_next() = 0;
  virtual JsonReader& reader() = 0;
  // A data error at the current place in the array.
  virtual std::string data_error(std::string message) = 0;
};

// Receives the members of a record given as an object, or its elements given as an array.
class StructVisitor {
 public:
  virtual ~StructVisitor() = default;
  // A key was read: the index of its field, or -1 to skip the member's value.
  virtual Result<int> visit_key(JsonReader& at, std::string_view key) = 0;
  // Reads the value of field `field`.
  virtual Result<void> visit_value(JsonReader& value, int field) = 0;
  // The object ended: missing fields and defaults.
  virtual Result<void> visit_map_end(JsonReader& at) = 0;
  // The record given by position.
  virtual Result<void> visit_elements(ElementAccess& elements) = 0;
};

class JsonReader {
 public:
  virtual ~JsonReader() = default;

  // A data error made at the current place: text sources add " at line L column C".
  virtual std::string data_error(std::string message) = 0;
  virtual bool reads_text() const = 0;

  // Scalars; `expected` is the expectation named in an invalid-type error.
  virtual Result<std::string> read_string(std::string_view expected) = 0;
  virtual Result<bool> read_bool(std::string_view expected) = 0;
  // Integers within [0, max] or [min, max]; `expected` names the kind ("u32", "usize", "i64").
  virtual Result<std::uint64_t> read_unsigned(std::string_view expected, std::uint64_t max) = 0;
  virtual Result<std::int64_t> read_signed(std::string_view expected, std::int64_t min,
                                           std::int64_t max) = 0;
  virtual Result<double> read_float(std::string_view expected) = 0;
  // Any JSON value; in an object a repeated key keeps its later value.
  virtual Result<JsonValue> read_value() = 0;
  virtual Result<void> skip_value() = 0;
  // Consumes a null and answers true; answers false for any other value, consuming nothing.
  virtual Result<bool> read_null() = 0;

  // A record: an object (by key) or an array (by position); `expected` is "struct <Name>".
  virtual Result<void> read_struct(std::string_view expected, StructVisitor& visitor) = 0;
  // An array of any length; `expected` is "a sequence" unless the caller says otherwise.
  virtual Result<void> read_sequence(std::string_view expected,
                                     const std::function<Result<void>(ElementAccess&)>& visit) = 0;
  // An enum without data: its text, or an object whose one key is the text and whose
  // value is null. Answers the index of the variant in `variants`.
  virtual Result<std::size_t> read_unit_variant(std::span<const std::string_view> variants) = 0;
};

}  // namespace tessarune
