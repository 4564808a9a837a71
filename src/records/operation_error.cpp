#include "records/operation_error.h"

#include "records/json/field_writers.h"
#include "records/record_text.h"

namespace tessarune {

void write_operation_error(JsonTextWriter& w, const OperationError& error) {
  w.begin_object();
  write_string_json_field(w, "code", error.code);
  write_string_json_field(w, "message", error.message);
  if (error.details) write_json_value_json_field(w, "details", *error.details);
  w.end_object();
}

std::string serialize_operation_error(const OperationError& error) {
  return write_record_text(JsonLayout::compact, error, write_operation_error);
}

void write_optional_operation_error_json_field(JsonTextWriter& w, std::string_view key,
                                               const std::optional<OperationError>& error) {
  w.key(key);
  if (error)
    write_operation_error(w, *error);
  else
    w.null_value();
}

JsonValue serialize_operation_error_value(const OperationError& error) {
  JsonValue value = empty_json_object();
  insert_string_value_field(value, "code", error.code);
  insert_string_value_field(value, "message", error.message);
  if (error.details) insert_json_value_field(value, "details", *error.details);
  return value;
}

void insert_optional_operation_error_value_field(JsonValue& object, std::string_view key,
                                                 const std::optional<OperationError>& error) {
  insert_json_value_field(object, key, error ? serialize_operation_error_value(*error) : JsonValue(nullptr));
}

Result<void> read_json_field(JsonReader& r, OperationError& out) {
  return RecordReader("OperationError")
      .required("code", out.code)
      .required("message", out.message)
      .optional("details", out.details)
      .read(r);
}

Result<OperationError> deserialize_operation_error(std::string_view text) {
  return read_json_text<OperationError>(text);
}

}  // namespace tessarune
