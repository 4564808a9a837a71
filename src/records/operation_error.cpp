/*
 * Converts operation errors to JSON text, to JSON values and back from text. One member list,
 * write_json_fields, feeds both output forms, so a member added there reaches both, while the
 * reader keeps its own list that must be changed along with it.
 */
#include "records/operation_error.h"

namespace tessarune {

void write_json_fields(const OperationError& error, JsonFieldSink& sink) {
  sink.string("code", error.code);
  sink.string("message", error.message);
  sink.json_value_if_present("details", error.details);
}

void write_operation_error(JsonTextWriter& w, const OperationError& error) {
  write_json_object(w, [&error](JsonFieldSink& sink) { write_json_fields(error, sink); });
}

std::string serialize_operation_error(const OperationError& error) { return record_json_text(error); }

void write_optional_operation_error_json_field(JsonTextWriter& w, std::string_view key,
                                               const std::optional<OperationError>& error) {
  JsonFieldSink(w).optional_record(key, error);
}

JsonValue serialize_operation_error_value(const OperationError& error) { return record_json_value(error); }

void insert_optional_operation_error_value_field(JsonValue& object, std::string_view key,
                                                 const std::optional<OperationError>& error) {
  // The sink adds the member to the caller's object in place, so nothing is returned.
  JsonFieldSink(object).optional_record(key, error);
}

Result<void> read_json_field(JsonReader& r, OperationError& out) {
  // The order of these calls also sets the positions in the array form: code, message, details.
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
