#pragma once
// Field writers: each appends one member (separator, key, colon, value) to the
// object being written, in the writer's layout; value builders insert one member
// into a JSON object value. A record's writer is the list of its fields.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/text_writer.h"
#include "records/json/utf8.h"
#include "records/json/value.h"
#include "records/result.h"

namespace tessarune {

inline constexpr std::string_view kInvalidPathText = "path contains invalid UTF-8 characters";

// --- text fields (compact or indented, by the writer's layout) ---
void write_string_json_field(JsonTextWriter& w, std::string_view key, std::string_view value);
void write_str_json_field(JsonTextWriter& w, std::string_view key, std::string_view value);
void write_optional_string_json_field(JsonTextWriter& w, std::string_view key,
                                      const std::optional<std::string>& value);
void write_optional_str_json_field(JsonTextWriter& w, std::string_view key,
                                   std::optional<std::string_view> value);
void write_string_list_json_field(JsonTextWriter& w, std::string_view key,
                                  const std::vector<std::string>& values);
void write_bool_json_field(JsonTextWriter& w, std::string_view key, bool value);
void write_u64_json_field(JsonTextWriter& w, std::string_view key, std::uint64_t value);
void write_u32_json_field(JsonTextWriter& w, std::string_view key, std::uint32_t value);
void write_i64_json_field(JsonTextWriter& w, std::string_view key, std::int64_t value);
void write_optional_u64_json_field(JsonTextWriter& w, std::string_view key,
                                   std::optional<std::uint64_t> value);
void write_optional_u32_json_field(JsonTextWriter& w, std::string_view key,
                                   std::optional<std::uint32_t> value);
void write_optional_i64_json_field(JsonTextWriter& w, std::string_view key,
                                   std::optional<std::int64_t> value);
void write_f64_json_field(JsonTextWriter& w, std::string_view key, double value);
// Fails with "path contains invalid UTF-8 characters" when the path is no valid UTF-8.
Result<void> write_path_json_field(JsonTextWriter& w, std::string_view key,
                                   const std::filesystem::path& value);
void write_json_value_json_field(JsonTextWriter& w, std::string_view key, const JsonValue& value);
void write_optional_json_value_json_field(JsonTextWriter& w, std::string_view key,
                                          const std::optional<JsonValue>& value);
// The tag member of an internally tagged enum.
void write_type_tag_json_field(JsonTextWriter& w, std::string_view key, std::string_view variant);

// The indented writers are the same members in the indented layout.
inline void write_string_pretty_field(JsonTextWriter& w, std::string_view key, std::string_view value) {
  write_string_json_field(w, key, value);
}
inline void write_optional_string_pretty_field(JsonTextWriter& w, std::string_view key,
                                               const std::optional<std::string>& value) {
  write_optional_string_json_field(w, key, value);
}
inline void write_string_list_pretty_field(JsonTextWriter& w, std::string_view key,
                                           const std::vector<std::string>& values) {
  write_string_list_json_field(w, key, values);
}
inline void write_optional_u64_pretty_field(JsonTextWriter& w, std::string_view key,
                                            std::optional<std::uint64_t> value) {
  write_optional_u64_json_field(w, key, value);
}

// --- value builders: insert one member into a JSON object value ---
void insert_string_value_field(JsonValue& object, std::string_view key, std::string_view value);
void insert_str_value_field(JsonValue& object, std::string_view key, std::string_view value);
void insert_optional_string_value_field(JsonValue& object, std::string_view key,
                                        const std::optional<std::string>& value);
void insert_string_list_value_field(JsonValue& object, std::string_view key,
                                    const std::vector<std::string>& values);
void insert_bool_value_field(JsonValue& object, std::string_view key, bool value);
void insert_u64_value_field(JsonValue& object, std::string_view key, std::uint64_t value);
void insert_u32_value_field(JsonValue& object, std::string_view key, std::uint32_t value);
void insert_i64_value_field(JsonValue& object, std::string_view key, std::int64_t value);
void insert_optional_u64_value_field(JsonValue& object, std::string_view key,
                                     std::optional<std::uint64_t> value);
void insert_optional_u32_value_field(JsonValue& object, std::string_view key,
                                     std::optional<std::uint32_t> value);
void insert_optional_i64_value_field(JsonValue& object, std::string_view key,
                                     std::optional<std::int64_t> value);
void insert_optional_i32_value_field(JsonValue& object, std::string_view key,
                                     std::optional<std::int32_t> value);
void insert_f64_value_field(JsonValue& object, std::string_view key, double value);
void insert_optional_json_value_field(JsonValue& object, std::string_view key,
                                      const std::optional<JsonValue>& value);
// Inserts any JSON value (a nested record's value, a list) as a member.
void insert_json_value_field(JsonValue& object, std::string_view key, JsonValue value);

// --- list and scalar converters ---
JsonValue convert_string_list_to_json_array(const std::vector<std::string>& values);
JsonValue convert_str_list_to_json_array(const std::vector<std::string_view>& values);
JsonValue convert_value_list_to_json_array(const std::vector<JsonValue>& values);
// Converts each item in order; the first failure aborts the whole conversion.
template <class T, class Convert>
Result<JsonValue> convert_value_list_to_json_array(const std::vector<T>& items, Convert convert) {
  JsonValue array = JsonValue::array();
  for (const auto& item : items) {
    Result<JsonValue> value = convert(item);
    if (!value) return Failure(std::move(value).error());
    array.push_back(std::move(*value));
  }
  return array;
}
JsonValue convert_string_to_json_value(const std::string& text);
JsonValue convert_string_ref_to_json_value(const std::string& text);
JsonValue convert_str_to_json_value(std::string_view text);

// The path's text, or "path contains invalid UTF-8 characters".
Result<std::string> path_to_text(const std::filesystem::path& path);

}  // namespace tessarune
