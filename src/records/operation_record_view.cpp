/*
 * Turns a stored operation row into the form shown to the Worker in two steps.
 * build_operation_record parses the two JSON text columns and copies the plain ones, and
 * serialize_operation_record then lays the view out as a JSON object value. The row's device id,
 * protocol version, request fingerprint, workspace id and task id do not enter the view.
 */
#include "records/operation_record_view.h"

#include "records/json/field_writers.h"

namespace tessarune {

OperationRecordView build_operation_record(const OperationRecord& record) {
  OperationRecordView view;
  // A stored text of `null` parses to a JSON null, so view.result is then set and holds null,
  // which is not the same as an unset result.
  if (record.result_snapshot_json) {
    if (auto result = parse_json_text(*record.result_snapshot_json)) view.result = std::move(*result);
  }
  if (record.error_json) {
    if (auto error = deserialize_operation_error(*record.error_json)) view.error = std::move(*error);
  }
  view.operation_id = record.operation_id;
  view.request_id = record.request_id;
  view.action = record.action;
  view.state = record.state;
  view.authority = record.authority;
  view.side_effect_state = record.side_effect_state;
  view.created_at = record.created_at;
  view.updated_at = record.updated_at;
  view.started_at = record.started_at;
  view.completed_at = record.completed_at;
  return view;
}

JsonValue serialize_operation_record(const OperationRecordView& view) {
  JsonValue value = empty_json_object();
  insert_string_value_field(value, "operation_id", view.operation_id);
  insert_string_value_field(value, "request_id", view.request_id);
  insert_str_value_field(value, "state", operation_state_text(view.state));
  insert_string_value_field(value, "action", view.action);
  insert_str_value_field(value, "authority", operation_authority_text(view.authority));
  insert_str_value_field(value, "side_effect_state", side_effect_state_text(view.side_effect_state));
  insert_i64_value_field(value, "created_at", view.created_at);
  insert_i64_value_field(value, "updated_at", view.updated_at);
  if (view.started_at) insert_i64_value_field(value, "started_at", *view.started_at);
  if (view.completed_at) insert_i64_value_field(value, "completed_at", *view.completed_at);
  // Tests the optional, not the JSON value in it: a snapshot of `null` gives `"result": null`,
  // while a missing or unparsable snapshot gives no key.
  if (view.result) insert_json_value_field(value, "result", *view.result);
  if (view.error) insert_json_value_field(value, "error", serialize_operation_error_value(*view.error));
  insert_string_value_field(value, "durability", view.durability);
  return value;
}

}  // namespace tessarune
