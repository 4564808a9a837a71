#pragma once
// The error of an operation: stored as compact text in the operations table and
// carried in messages to the Worker.

#include <optional>
#include <string>
#include <string_view>

#include "records/json/record_reader.h"
#include "records/json/text_writer.h"
#include "records/json/value.h"
#include "records/record_fields.h"

namespace tessarune {

struct OperationError {
  std::string code;  // an upper-case snake code, e.g. "APPROVAL_EXPIRED"
  std::string message;
  std::optional<JsonValue> details;

  bool operator==(const OperationError&) const = default;
};

// Members: "code", "message", then "details" only when present.
void write_json_fields(const OperationError& error, JsonFieldSink& sink);

// Text form: the members in that order.
void write_operation_error(JsonTextWriter& w, const OperationError& error);
std::string serialize_operation_error(const OperationError& error);
// The error object, or null when absent.
void write_optional_operation_error_json_field(JsonTextWriter& w, std::string_view key,
                                               const std::optional<OperationError>& error);

// Value form: the same members; written out as "code", "details", "message".
JsonValue serialize_operation_error_value(const OperationError& error);
void insert_optional_operation_error_value_field(JsonValue& object, std::string_view key,
                                                 const std::optional<OperationError>& error);

// By key (`details` optional, null meaning absent) or by position (exactly three
// elements, the last possibly null).
Result<void> read_json_field(JsonReader& r, OperationError& out);
Result<OperationError> deserialize_operation_error(std::string_view text);

}  // namespace tessarune
