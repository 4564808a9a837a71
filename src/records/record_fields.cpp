/*
 * Sends each member of a record to one of two targets, so that a single listing of the members
 * serves both JSON text and JSON object values. The constructor sets exactly one of the two
 * pointers; every method here tests writer_ and otherwise relies on object_ being set. Nested
 * objects go through write_json_object or json_object_value, which run the nested listing on a new
 * sink over the same writer or over a new object. The sink does not own its target, which must
 * outlive it.
 */
#include "records/record_fields.h"

namespace tessarune {

void JsonFieldSink::string(std::string_view key, std::string_view value) {
  if (writer_)
    write_string_json_field(*writer_, key, value);
  else
    insert_string_value_field(*object_, key, value);
}

void JsonFieldSink::optional_string(std::string_view key, const std::optional<std::string>& value) {
  if (writer_)
    write_optional_string_json_field(*writer_, key, value);
  else
    insert_optional_string_value_field(*object_, key, value);
}

void JsonFieldSink::string_list(std::string_view key, const std::vector<std::string>& values) {
  if (writer_)
    write_string_list_json_field(*writer_, key, values);
  else
    insert_string_list_value_field(*object_, key, values);
}

void JsonFieldSink::boolean(std::string_view key, bool value) {
  if (writer_)
    write_bool_json_field(*writer_, key, value);
  else
    insert_bool_value_field(*object_, key, value);
}

void JsonFieldSink::u64(std::string_view key, std::uint64_t value) {
  if (writer_)
    write_u64_json_field(*writer_, key, value);
  else
    insert_u64_value_field(*object_, key, value);
}

void JsonFieldSink::optional_u64(std::string_view key, std::optional<std::uint64_t> value) {
  if (writer_)
    write_optional_u64_json_field(*writer_, key, value);
  else
    insert_optional_u64_value_field(*object_, key, value);
}

void JsonFieldSink::u32(std::string_view key, std::uint32_t value) {
  if (writer_)
    write_u32_json_field(*writer_, key, value);
  else
    insert_u32_value_field(*object_, key, value);
}

void JsonFieldSink::i64(std::string_view key, std::int64_t value) {
  if (writer_)
    write_i64_json_field(*writer_, key, value);
  else
    insert_i64_value_field(*object_, key, value);
}

void JsonFieldSink::optional_i64(std::string_view key, std::optional<std::int64_t> value) {
  if (writer_)
    write_optional_i64_json_field(*writer_, key, value);
  else
    insert_optional_i64_value_field(*object_, key, value);
}

void JsonFieldSink::f64(std::string_view key, double value) {
  if (writer_)
    write_f64_json_field(*writer_, key, value);
  else
    insert_f64_value_field(*object_, key, value);
}

void JsonFieldSink::tag(std::string_view key, std::string_view variant) {
  if (writer_)
    write_type_tag_json_field(*writer_, key, variant);
  else
    insert_str_value_field(*object_, key, variant);
}

void JsonFieldSink::null(std::string_view key) {
  if (writer_) {
    // The text writer takes a member in two steps, and the key has to come before its value.
    writer_->key(key);
    writer_->null_value();
  } else {
    insert_json_value_field(*object_, key, JsonValue(nullptr));
  }
}

void JsonFieldSink::json_value(std::string_view key, const JsonValue& value) {
  if (writer_)
    write_json_value_json_field(*writer_, key, value);
  else
    insert_json_value_field(*object_, key, value);
}

void JsonFieldSink::object(std::string_view key, const Fields& fields) {
  if (writer_) {
    writer_->key(key);
    write_json_object(*writer_, fields);
  } else {
    // The nested object is built whole before it is inserted, while the text form above streams
    // its members straight behind the key.
    insert_json_value_field(*object_, key, json_object_value(fields));
  }
}

void JsonFieldSink::object_list(std::string_view key, std::size_t count, const ElementFields& fields) {
  if (writer_) {
    writer_->key(key);
    writer_->begin_array();
    for (std::size_t i = 0; i < count; ++i) {
      // Announces the next array element to the writer, which must happen before the object of
      // that element is opened.
      writer_->element();
      write_json_object(*writer_, [&](JsonFieldSink& sink) { fields(i, sink); });
    }
    writer_->end_array();
    return;
  }
  // Starting from an array value makes a count of 0 give [] and not null. `elements` refers to the
  // storage inside `array`, so it must not be used after the move below.
  JsonValue array = JsonValue::array();
  auto& elements = array.get_ref<JsonValue::array_t&>();
  elements.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    elements.push_back(json_object_value([&](JsonFieldSink& sink) { fields(i, sink); }));
  insert_json_value_field(*object_, key, std::move(array));
}

JsonValue json_object_value(const JsonFieldSink::Fields& fields) {
  JsonValue object = JsonValue::object();
  // The sink points to the local `object`, so `fields` must not keep the sink beyond this call.
  JsonFieldSink sink(object);
  fields(sink);
  return object;
}

void write_json_object(JsonTextWriter& writer, const JsonFieldSink::Fields& fields) {
  // The braces are written here, so a `fields` function lists members only and must not open or
  // close the object itself.
  writer.begin_object();
  JsonFieldSink sink(writer);
  fields(sink);
  writer.end_object();
}

}  // namespace tessarune
