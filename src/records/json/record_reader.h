#pragma once
// The record-reading kit: a record reader lists its fields (key, presence, how the
// value is read) and the kit applies the reading rules for objects (by key) and
// arrays (by position): unknown keys skipped, duplicates refused, missing fields
// named in declared order, defaults filled in.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/reader.h"
#include "records/json/text_reader.h"
#include "records/json/value_reader.h"

namespace tessarune {

// --- field value readers, one per value type; records and enums add their own ---
Result<void> read_json_field(JsonReader& r, std::string& out);
Result<void> read_json_field(JsonReader& r, bool& out);
Result<void> read_json_field(JsonReader& r, std::uint64_t& out);  // "u64"
Result<void> read_json_field(JsonReader& r, std::uint32_t& out);  // "u32"
Result<void> read_json_field(JsonReader& r, std::int64_t& out);   // "i64"
Result<void> read_json_field(JsonReader& r, std::int32_t& out);   // "i32"
Result<void> read_json_field(JsonReader& r, double& out);         // "f64"
Result<void> read_json_field(JsonReader& r, JsonValue& out);
// An unsigned 64-bit integer whose errors name "usize".
Result<void> read_usize_field(JsonReader& r, std::uint64_t& out);

// Null reads as absent.
template <class T>
Result<void> read_json_field(JsonReader& r, std::optional<T>& out) {
  if (TRY(r.read_null())) {
    out.reset();
    return {};
  }
  T value{};
  TRY_STATUS(read_json_field(r, value));
  out = std::move(value);
  return {};
}

template <class T>
Result<void> read_json_field(JsonReader& r, std::vector<T>& out) {
  out.clear();
  return r.read_sequence("a sequence", [&](ElementAccess& elements) -> Result<void> {
    while (TRY(elements.has_next())) {
      T value{};
      TRY_STATUS(read_json_field(elements.reader(), value));
      out.push_back(std::move(value));
    }
    return {};
  });
}

// An enum without data whose variants have the texts `texts`, in declared order.
template <class E>
Result<void> read_enum_field(JsonReader& r, E& out, std::span<const std::string_view> texts) {
  std::size_t index = TRY(r.read_unit_variant(texts));
  out = static_cast<E>(index);
  return {};
}

enum class FieldPresence {
  required,   // missing: "missing field" (object), invalid length (array)
  optional,   // missing from an object: absent; an array must still hold it (null for absent)
  defaulted,  // missing anywhere: its default
};

class RecordReader final : public StructVisitor {
 public:
  using FieldRead = std::function<Result<void>(JsonReader&)>;

  // `name` is the record's name as errors show it ("AppConfig").
  explicit RecordReader(std::string_view name) : name_(name) {}

  RecordReader& field(std::string_view key, FieldPresence presence, FieldRead read,
                      std::function<void()> set_default = {});

  template <class T>
  RecordReader& required(std::string_view key, T& target) {
    return field(key, FieldPresence::required, [&target](JsonReader& r) { return read_json_field(r, target); });
  }
  template <class T>
  RecordReader& optional(std::string_view key, std::optional<T>& target) {
    return field(key, FieldPresence::optional, [&target](JsonReader& r) { return read_json_field(r, target); });
  }
  template <class T, class D>
  RecordReader& defaulted(std::string_view key, T& target, D make_default) {
    return field(
        key, FieldPresence::defaulted, [&target](JsonReader& r) { return read_json_field(r, target); },
        [&target, make_default] { target = make_default(); });
  }
  // Keys that name no field fail with "unknown field" instead of being skipped.
  RecordReader& refuse_unknown_fields() {
    refuse_unknown_ = true;
    return *this;
  }

  Result<void> read(JsonReader& r);

  Result<int> visit_key(JsonReader& at, std::string_view key) override;
  Result<void> visit_value(JsonReader& value, int field) override;
  Result<void> visit_map_end(JsonReader& at) override;
  Result<void> visit_elements(ElementAccess& elements) override;

 private:
  struct Field {
    std::string_view key;
    FieldPresence presence;
    FieldRead read;
    std::function<void()> set_default;
  };
  std::string name_;
  std::vector<Field> fields_;
  std::vector<bool> seen_;
  bool refuse_unknown_ = false;
};

// Reads a whole JSON text as a T; errors end with " at line L column C".
template <class T>
Result<T> read_json_text(std::string_view text) {
  TextReader reader(text);
  T out{};
  TRY_STATUS(read_json_field(reader, out));
  TRY_STATUS(reader.finish());
  return out;
}

// Reads a JSON value as a T; errors carry no position.
template <class T>
Result<T> read_json_value(const JsonValue& value) {
  ValueReader reader(value);
  T out{};
  TRY_STATUS(read_json_field(reader, out));
  return out;
}

// Parses a whole JSON text into a JSON value (a repeated key keeps its later value).
Result<JsonValue> parse_json_text(std::string_view text);

Result<std::uint32_t> deserialize_u32_from_value(const JsonValue& value);
Result<std::uint64_t> deserialize_u64_from_value(const JsonValue& value);

}  // namespace tessarune
