#include "records/record_fields.h"

namespace tessarune {

// --- text ---

void TextFieldSink::string(std::string_view key, std::string_view value) { write_string_json_field(w_, key, value); }

void TextFieldSink::optional_string(std::string_view key, const std::optional<std::string>& value) {
  write_optional_string_json_field(w_, key, value);
}

void TextFieldSink::string_list(std::string_view key, const std::vector<std::string>& values) {
  write_string_list_json_field(w_, key, values);
}

void TextFieldSink::boolean(std::string_view key, bool value) { write_bool_json_field(w_, key, value); }
void TextFieldSink::u64(std::string_view key, std::uint64_t value) { write_u64_json_field(w_, key, value); }
void TextFieldSink::optional_u64(std::string_view key, std::optional<std::uint64_t> value) {
  write_optional_u64_json_field(w_, key, value);
}

void TextFieldSink::u32(std::string_view key, std::uint32_t value) { write_u32_json_field(w_, key, value); }
void TextFieldSink::i64(std::string_view key, std::int64_t value) { write_i64_json_field(w_, key, value); }

void TextFieldSink::optional_i64(std::string_view key, std::optional<std::int64_t> value) {
  write_optional_i64_json_field(w_, key, value);
}

void TextFieldSink::f64(std::string_view key, double value) { write_f64_json_field(w_, key, value); }

void TextFieldSink::tag(std::string_view key, std::string_view variant) {
  write_type_tag_json_field(w_, key, variant);
}

void TextFieldSink::null(std::string_view key) {
  w_.key(key);
  w_.null_value();
}

void TextFieldSink::object(std::string_view key, const Fields& fields) {
  w_.key(key);
  write_json_object(w_, fields);
}

void TextFieldSink::object_list(std::string_view key, std::size_t count, const ElementFields& fields) {
  w_.key(key);
  w_.begin_array();
  for (std::size_t i = 0; i < count; ++i) {
    w_.element();
    write_json_object(w_, [&](JsonFieldSink& sink) { fields(i, sink); });
  }
  w_.end_array();
}

// --- value ---

void ValueFieldSink::string(std::string_view key, std::string_view value) {
  insert_string_value_field(object_, key, value);
}

void ValueFieldSink::optional_string(std::string_view key, const std::optional<std::string>& value) {
  insert_optional_string_value_field(object_, key, value);
}

void ValueFieldSink::string_list(std::string_view key, const std::vector<std::string>& values) {
  insert_string_list_value_field(object_, key, values);
}

void ValueFieldSink::boolean(std::string_view key, bool value) { insert_bool_value_field(object_, key, value); }
void ValueFieldSink::u64(std::string_view key, std::uint64_t value) { insert_u64_value_field(object_, key, value); }
void ValueFieldSink::optional_u64(std::string_view key, std::optional<std::uint64_t> value) {
  insert_optional_u64_value_field(object_, key, value);
}

void ValueFieldSink::u32(std::string_view key, std::uint32_t value) { insert_u32_value_field(object_, key, value); }
void ValueFieldSink::i64(std::string_view key, std::int64_t value) { insert_i64_value_field(object_, key, value); }

void ValueFieldSink::optional_i64(std::string_view key, std::optional<std::int64_t> value) {
  insert_optional_i64_value_field(object_, key, value);
}

void ValueFieldSink::f64(std::string_view key, double value) { insert_f64_value_field(object_, key, value); }

void ValueFieldSink::tag(std::string_view key, std::string_view variant) {
  insert_str_value_field(object_, key, variant);
}

void ValueFieldSink::null(std::string_view key) { insert_json_value_field(object_, key, JsonValue(nullptr)); }

void ValueFieldSink::object(std::string_view key, const Fields& fields) {
  insert_json_value_field(object_, key, json_object_value(fields));
}

void ValueFieldSink::object_list(std::string_view key, std::size_t count, const ElementFields& fields) {
  JsonValue array = JsonValue::array();
  auto& elements = array.get_ref<JsonValue::array_t&>();
  elements.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    elements.push_back(json_object_value([&](JsonFieldSink& sink) { fields(i, sink); }));
  insert_json_value_field(object_, key, std::move(array));
}

// --- whole objects ---

JsonValue json_object_value(const JsonFieldSink::Fields& fields) {
  JsonValue object = JsonValue::object();
  ValueFieldSink sink(object);
  fields(sink);
  return object;
}

void write_json_object(JsonTextWriter& writer, const JsonFieldSink::Fields& fields) {
  writer.begin_object();
  TextFieldSink sink(writer);
  fields(sink);
  writer.end_object();
}

}  // namespace tessarune
