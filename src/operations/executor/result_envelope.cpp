/*
 * Builds the JSON reply that ends an action, as a success with a result or an error with a text.
 * Both kinds start from the same helper, so their common fields keep the same names and are
 * inserted in the same order.
 */
#include "operations/executor/result_envelope.h"

#include "records/json/field_writers.h"

namespace tessarune {
namespace {

// A missing warning leaves its field out altogether rather than writing null, and error_details
// below follows the same rule.
JsonValue envelope(std::string_view request_id, bool ok, const std::optional<std::string>& journal_warning) {
  JsonValue value = empty_json_object();
  insert_str_value_field(value, "type", "result");
  insert_str_value_field(value, "request_id", request_id);
  insert_bool_value_field(value, "ok", ok);
  if (journal_warning) insert_string_value_field(value, "journal_warning", *journal_warning);
  return value;
}

}  // namespace

JsonValue success_envelope(std::string_view request_id, JsonValue result, std::optional<std::string> journal_warning) {
  JsonValue value = envelope(request_id, true, journal_warning);
  insert_json_value_field(value, "result", std::move(result));
  return value;
}

// Callers that pass only the id and the error get an envelope without either optional field.
JsonValue error_envelope(std::string_view request_id, std::string_view error,
                         std::optional<std::string> journal_warning, std::optional<JsonValue> error_details) {
  JsonValue value = envelope(request_id, false, journal_warning);
  insert_str_value_field(value, "error", error);
  if (error_details) insert_json_value_field(value, "error_details", std::move(*error_details));
  return value;
}

}  // namespace tessarune
