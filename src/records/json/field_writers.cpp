/*
 * Offers two ways to add one member to a JSON object: the write functions append it to a
 * JsonTextWriter, and the insert functions put it into a JsonValue tree. A write function calls
 * key and then writes the value, so the caller must have opened the object and must close it. The
 * insert functions all end in insert_json_value_field, which settles what happens with a wrong
 * target or a repeated key. In both families an absent optional becomes null and keeps its key.
 */
#include "records/json/field_writers.h"

namespace tessarune {

void write_string_json_field(JsonTextWriter& w, std::string_view key, std::string_view value) {
  w.key(key);
  w.string_value(value);
}

void write_str_json_field(JsonTextWriter& w, std::string_view key, std::string_view value) {
  write_string_json_field(w, key, value);
}

void write_optional_string_json_field(JsonTextWriter& w, std::string_view key,
                                      const std::optional<std::string>& value) {
  w.key(key);
  if (value) w.string_value(*value); else w.null_value();
}

void write_optional_str_json_field(JsonTextWriter& w, std::string_view key,
                                   std::optional<std::string_view> value) {
  w.key(key);
  if (value) w.string_value(*value); else w.null_value();
}

void write_string_list_json_field(JsonTextWriter& w, std::string_view key,
                                  const std::vector<std::string>& values) {
  w.key(key);
  w.begin_array();
  for (const auto& value : values) {
    // Each item is announced with element before its value, much as a member is with key; an empty
    // list skips the loop and leaves an empty array.
    w.element();
    w.string_value(value);
  }
  w.end_array();
}

void write_bool_json_field(JsonTextWriter& w, std::string_view key, bool value) {
  w.key(key);
  w.bool_value(value);
}

void write_u64_json_field(JsonTextWriter& w, std::string_view key, std::uint64_t value) {
  w.key(key);
  w.u64_value(value);
}

void write_u32_json_field(JsonTextWriter& w, std::string_view key, std::uint32_t value) {
  // Widening to 64 bits loses nothing, so both widths share one path: 4294967295 stays 4294967295.
  write_u64_json_field(w, key, value);
}

void write_i64_json_field(JsonTextWriter& w, std::string_view key, std::int64_t value) {
  w.key(key);
  w.i64_value(value);
}

void write_optional_u64_json_field(JsonTextWriter& w, std::string_view key,
                                   std::optional<std::uint64_t> value) {
  w.key(key);
  if (value) w.u64_value(*value); else w.null_value();
}

void write_optional_u32_json_field(JsonTextWriter& w, std::string_view key,
                                   std::optional<std::uint32_t> value) {
  // The optional converts along with its value: 7 arrives as a 64-bit 7, and an absent one stays
  // absent.
  write_optional_u64_json_field(w, key, value);
}

void write_optional_i64_json_field(JsonTextWriter& w, std::string_view key,
                                   std::optional<std::int64_t> value) {
  w.key(key);
  if (value) w.i64_value(*value); else w.null_value();
}

void write_f64_json_field(JsonTextWriter& w, std::string_view key, double value) {
  w.key(key);
  w.f64_value(value);
}

Result<void> write_path_json_field(JsonTextWriter& w, std::string_view key,
                                   const std::filesystem::path& value) {
  // The text is made before the key is written, so an invalid path returns with the writer
  // untouched instead of leaving a key without a value.
  std::string text = TRY(path_to_text(value));
  write_string_json_field(w, key, text);
  return {};
}

void write_json_value_json_field(JsonTextWriter& w, std::string_view key, const JsonValue& value) {
  w.key(key);
  w.json_value(value);
}

void write_optional_json_value_json_field(JsonTextWriter& w, std::string_view key,
                                          const std::optional<JsonValue>& value) {
  w.key(key);
  if (value) w.json_value(*value); else w.null_value();
}

void write_type_tag_json_field(JsonTextWriter& w, std::string_view key, std::string_view variant) {
  write_string_json_field(w, key, variant);
}

void insert_json_value_field(JsonValue& object, std::string_view key, JsonValue value) {
  // A target that isn't an object is replaced by an empty one, so a null value can serve as the
  // starting point; an array or number passed here loses its content.
  if (!object.is_object()) object = JsonValue::object();
  // A key that is there already gets the new value: inserting 1 and then 2 under "a" leaves
  // {"a":2}. The value is moved, so a large nested record isn't copied at this step.
  object.get_ref<JsonValue::object_t&>().insert_or_assign(std::string(key), std::move(value));
}

void insert_string_value_field(JsonValue& object, std::string_view key, std::string_view value) {
  insert_json_value_field(object, key, json_from_string(value));
}

void insert_str_value_field(JsonValue& object, std::string_view key, std::string_view value) {
  insert_string_value_field(object, key, value);
}

void insert_optional_string_value_field(JsonValue& object, std::string_view key,
                                        const std::optional<std::string>& value) {
  insert_json_value_field(object, key, value ? JsonValue(*value) : JsonValue(nullptr));
}

void insert_string_list_value_field(JsonValue& object, std::string_view key,
                                    const std::vector<std::string>& values) {
  insert_json_value_field(object, key, convert_string_list_to_json_array(values));
}

void insert_bool_value_field(JsonValue& object, std::string_view key, bool value) {
  insert_json_value_field(object, key, JsonValue(value));
}

void insert_u64_value_field(JsonValue& object, std::string_view key, std::uint64_t value) {
  insert_json_value_field(object, key, json_from_u64(value));
}

void insert_u32_value_field(JsonValue& object, std::string_view key, std::uint32_t value) {
  insert_json_value_field(object, key, json_from_u64(value));
}

void insert_i64_value_field(JsonValue& object, std::string_view key, std::int64_t value) {
  insert_json_value_field(object, key, json_from_i64(value));
}

void insert_optional_u64_value_field(JsonValue& object, std::string_view key,
                                     std::optional<std::uint64_t> value) {
  insert_json_value_field(object, key, value ? json_from_u64(*value) : JsonValue(nullptr));
}

void insert_optional_u32_value_field(JsonValue& object, std::string_view key,
                                     std::optional<std::uint32_t> value) {
  insert_json_value_field(object, key, value ? json_from_u64(*value) : JsonValue(nullptr));
}

void insert_optional_i64_value_field(JsonValue& object, std::string_view key,
                                     std::optional<std::int64_t> value) {
  insert_json_value_field(object, key, value ? json_from_i64(*value) : JsonValue(nullptr));
}

void insert_optional_i32_value_field(JsonValue& object, std::string_view key,
                                     std::optional<std::int32_t> value) {
  // The signed conversion keeps -1 as -1; going through the unsigned one would turn it into
  // 18446744073709551615.
  insert_json_value_field(object, key, value ? json_from_i64(*value) : JsonValue(nullptr));
}

void insert_f64_value_field(JsonValue& object, std::string_view key, double value) {
  insert_json_value_field(object, key, json_from_f64(value));
}

void insert_optional_json_value_field(JsonValue& object, std::string_view key,
                                      const std::optional<JsonValue>& value) {
  // An optional that holds a JSON null and an absent one give the same member, so a reader can't
  // tell them apart.
  insert_json_value_field(object, key, value ? *value : JsonValue(nullptr));
}

JsonValue convert_string_list_to_json_array(const std::vector<std::string>& values) {
  JsonValue array = JsonValue::array();
  // Working on the underlying array lets room for the items be reserved once, so the loop doesn't
  // reallocate it.
  auto& elements = array.get_ref<JsonValue::array_t&>();
  elements.reserve(values.size());
  for (const auto& value : values) elements.emplace_back(value);
  return array;
}

JsonValue convert_str_list_to_json_array(const std::vector<std::string_view>& values) {
  JsonValue array = JsonValue::array();
  // The view's bytes are copied into an owned string, so the array doesn't depend on the storage
  // behind the views.
  for (auto value : values) array.push_back(std::string(value));
  return array;
}

// For items that are JSON values already: they are copied in order, and this overload has no
// failure to report, unlike the template that takes a converter.
JsonValue convert_value_list_to_json_array(const std::vector<JsonValue>& values) {
  JsonValue array = JsonValue::array();
  for (const auto& value : values) array.push_back(value);
  return array;
}

JsonValue convert_string_to_json_value(const std::string& text) { return JsonValue(text); }
JsonValue convert_string_ref_to_json_value(const std::string& text) { return JsonValue(text); }
JsonValue convert_str_to_json_value(std::string_view text) { return json_from_string(text); }

Result<std::string> path_to_text(const std::filesystem::path& path) {
  // native() gives a std::string on POSIX systems, where a path is raw bytes that need not be
  // UTF-8; hence the check before the text goes into JSON.
  const std::string& text = path.native();
  if (!is_valid_utf8(text)) return fail(std::string(kInvalidPathText));
  return text;
}

}  // namespace tessarune
