#pragma once
// A record's members are listed once, in declared order, by a function
// `void write_json_fields(const Record&, JsonFieldSink&)`; the sink decides the form:
// compact or indented text (members in declared order) or a JSON object value
// (members sorted by key when written out).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/field_writers.h"
#include "records/json/text_writer.h"
#include "records/json/value.h"

namespace tessarune {

// Writes a record's members either as text into the object that a JsonTextWriter has
// open (through the field writers) or into a JSON object value (through the value builders).
class JsonFieldSink {
 public:
  using Fields = std::function<void(JsonFieldSink&)>;
  using ElementFields = std::function<void(std::size_t, JsonFieldSink&)>;

  explicit JsonFieldSink(JsonTextWriter& writer) : writer_(&writer) {}
  explicit JsonFieldSink(JsonValue& object) : object_(&object) {}

  void string(std::string_view key, std::string_view value);
  // Absent: the key with null.
  void optional_string(std::string_view key, const std::optional<std::string>& value);
  void string_list(std::string_view key, const std::vector<std::string>& values);
  void boolean(std::string_view key, bool value);
  void u64(std::string_view key, std::uint64_t value);
  // Absent: the key with null.
  void optional_u64(std::string_view key, std::optional<std::uint64_t> value);
  void u32(std::string_view key, std::uint32_t value);
  void i64(std::string_view key, std::int64_t value);
  // Absent: the key with null.
  void optional_i64(std::string_view key, std::optional<std::int64_t> value);
  // Not finite: null.
  void f64(std::string_view key, double value);
  // The tag member of an internally tagged enum.
  void tag(std::string_view key, std::string_view variant);
  void null(std::string_view key);
  // Any JSON value, as it is.
  void json_value(std::string_view key, const JsonValue& value);
  // A nested object whose members `fields` lists.
  void object(std::string_view key, const Fields& fields);
  // An array of `count` objects; `fields(i, sink)` lists the members of element i.
  void object_list(std::string_view key, std::size_t count, const ElementFields& fields);

  // Members that are left out when absent.
  void string_if_present(std::string_view key, const std::optional<std::string>& value) {
    if (value) string(key, *value);
  }
  void u32_if_present(std::string_view key, std::optional<std::uint32_t> value) {
    if (value) u32(key, *value);
  }
  void u64_if_present(std::string_view key, std::optional<std::uint64_t> value) {
    if (value) u64(key, *value);
  }
  void i64_if_present(std::string_view key, std::optional<std::int64_t> value) {
    if (value) i64(key, *value);
  }
  void f64_if_present(std::string_view key, std::optional<double> value) {
    if (value) f64(key, *value);
  }
  void json_value_if_present(std::string_view key, const std::optional<JsonValue>& value) {
    if (value) json_value(key, *value);
  }

  // Nested records, each listed by its own write_json_fields (found by ADL).
  template <class R>
  void record(std::string_view key, const R& value) {
    object(key, [&value](JsonFieldSink& sink) { write_json_fields(value, sink); });
  }
  // Absent: the key with null.
  template <class R>
  void optional_record(std::string_view key, const std::optional<R>& value) {
    if (value)
      record(key, *value);
    else
      null(key);
  }
  template <class R>
  void record_if_present(std::string_view key, const std::optional<R>& value) {
    if (value) record(key, *value);
  }
  template <class R>
  void record_list(std::string_view key, const std::vector<R>& values) {
    object_list(key, values.size(),
                [&values](std::size_t i, JsonFieldSink& sink) { write_json_fields(values[i], sink); });
  }

 private:
  JsonTextWriter* writer_ = nullptr;  // the text form
  JsonValue* object_ = nullptr;       // the value form
};

// The JSON object value of the members that `fields` lists.
JsonValue json_object_value(const JsonFieldSink::Fields& fields);
// Writes the object that `fields` lists at the writer's current place.
void write_json_object(JsonTextWriter& writer, const JsonFieldSink::Fields& fields);

// --- whole records ---

// The record as a JSON object value (keys sorted when written out).
template <class R>
JsonValue record_json_value(const R& value) {
  return json_object_value([&value](JsonFieldSink& sink) { write_json_fields(value, sink); });
}

// The record as compact text, members in declared order.
template <class R>
std::string record_json_text(const R& value) {
  JsonTextWriter writer;
  write_json_object(writer, [&value](JsonFieldSink& sink) { write_json_fields(value, sink); });
  return writer.take();
}

// Appends the member `key` with the record's object to the object being written as text.
template <class R>
void write_record_json_field(JsonTextWriter& writer, std::string_view key, const R& value) {
  writer.key(key);
  write_json_object(writer, [&value](JsonFieldSink& sink) { write_json_fields(value, sink); });
}

// A JSON array of the records' object values, in list order.
template <class R>
JsonValue records_json_array(const std::vector<R>& values) {
  JsonValue array = JsonValue::array();
  auto& elements = array.get_ref<JsonValue::array_t&>();
  elements.reserve(values.size());
  for (const auto& value : values) elements.push_back(record_json_value(value));
  return array;
}

// Sets `key` of an object value to the record's object value (a value already there is replaced).
template <class R>
void insert_record_value_field(JsonValue& object, std::string_view key, const R& value) {
  insert_json_value_field(object, key, record_json_value(value));
}

}  // namespace tessarune
