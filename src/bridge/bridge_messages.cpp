/*
 * Builds the session's outgoing messages as JSON objects and turns each into text as its last
 * step. The builders keep no state and send nothing: what they write comes from their arguments
 * and from fixed constants, and the caller passes the text to the socket. Helpers make the nested
 * parts, such as the root list and the protocol offer in "hello" and the record values in a
 * reconcile page.
 */
#include "bridge/bridge_messages.h"

#include <vector>

#include "platform/device_platform.h"
#include "records/json/field_writers.h"
#include "records/json/text_writer.h"
#include "records/operation_record_view.h"

namespace tessarune {
namespace {

// Always these, in this order; they do not follow the settings or the tool policy.
const std::vector<std::string> kHelloCapabilities = {
    "read_file",   "list_directory",   "search_files", "stat_file",  "get_device_info", "get_workspace_authority",
    "create_directory", "create_file", "patch_file",   "write_file", "run_command"};
const std::vector<std::string> kOperationFeatures = {"durable_operations", "idempotency", "operation_status",
                                                     "operation_cancel", "bounded_result_snapshot"};

// The features with a list of supported versions, which holds the single entry 1. The other
// messages carry that same constant as a plain number.
JsonValue operation_protocol_value() {
  JsonValue protocol = empty_json_object();
  insert_string_list_value_field(protocol, "features", kOperationFeatures);
  JsonValue versions = empty_json_array();
  versions.push_back(json_from_u64(kBridgeProtocolVersion));
  insert_json_value_field(protocol, "versions", std::move(versions));
  return protocol;
}

JsonValue allowed_roots_value(const std::vector<std::string>& roots) {
  JsonValue list = empty_json_array();
  for (const std::string& root : roots) {
    JsonValue entry = empty_json_object();
    insert_string_value_field(entry, "name", allowed_root_name(root));
    insert_string_value_field(entry, "path", root);
    list.push_back(std::move(entry));
  }
  return list;
}

// Catches whatever building or serializing throws, so one bad record costs only its own place and
// the rest of the page still goes out. The array keeps one entry per record, in the page's order.
JsonValue record_wire_value(const OperationRecord& record) {
  try {
    return serialize_operation_record(build_operation_record(record));
  } catch (...) {
    return JsonValue(nullptr);
  }
}

}  // namespace

std::string allowed_root_name(std::string_view root) {
  // Components split at "/"; empty and "." components name nothing.
  std::string_view last;
  std::size_t start = 0;
  // The bound includes root.size() so that an empty root or a trailing "/" gets a last, empty
  // part; the step past `end` then ends the loop. "/srv/app/" splits into "", "srv", "app" and "",
  // which leaves "app".
  while (start <= root.size()) {
    std::size_t end = root.find('/', start);
    if (end == std::string_view::npos) end = root.size();
    std::string_view part = root.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  // Only a final ".." falls back to the whole text: "/srv/.." is returned unchanged, while
  // "/srv/../app" gives "app". Nothing is resolved against the file system.
  if (last.empty() || last == "..") return std::string(root);
  return std::string(last);
}

std::string hello_message_text(const AppConfig& config, const DevicePlatform& platform) {
  JsonValue hello = empty_json_object();
  insert_json_value_field(hello, "allowed_roots", allowed_roots_value(config.allowed_roots));
  insert_str_value_field(hello, "app_version", kAppVersion);
  insert_string_value_field(hello, "arch", platform.arch);
  insert_string_list_value_field(hello, "capabilities", kHelloCapabilities);
  insert_string_value_field(hello, "device_id", config.device_id);
  insert_string_value_field(hello, "name", config.device_name);
  insert_json_value_field(hello, "operation_protocol", operation_protocol_value());
  insert_string_value_field(hello, "os", platform.os);
  insert_str_value_field(hello, "type", "hello");
  return to_json_text(hello);
}

std::string heartbeat_message_text() {
  JsonValue heartbeat = empty_json_object();
  insert_str_value_field(heartbeat, "type", "heartbeat");
  return to_json_text(heartbeat);
}

// An empty page still makes a valid message, with an empty "operations" array. `has_more` is
// passed through as given, so the caller must set it false on the last page.
std::string operation_reconcile_message_text(std::span<const OperationRecord> page, bool has_more) {
  JsonValue operations = empty_json_array();
  for (const OperationRecord& record : page) operations.push_back(record_wire_value(record));
  JsonValue message = empty_json_object();
  insert_bool_value_field(message, "has_more", has_more);
  insert_json_value_field(message, "operations", std::move(operations));
  insert_u64_value_field(message, "protocol_version", kBridgeProtocolVersion);
  insert_str_value_field(message, "type", "operation_reconcile");
  return to_json_text(message);
}

std::string operation_control_result_text(const OperationControlReply& reply) {
  JsonValue message = empty_json_object();
  insert_string_value_field(message, "control_request_id", reply.control_request_id);
  // Whether `operation` is set decides both "ok" and which of the two bodies follows. When it is
  // set, the error texts are ignored even if filled.
  insert_bool_value_field(message, "ok", reply.operation.has_value());
  if (reply.operation) {
    insert_json_value_field(message, "operation", *reply.operation);
  } else {
    JsonValue error = empty_json_object();
    insert_string_value_field(error, "code", reply.error_code);
    insert_string_value_field(error, "message", reply.error_message);
    insert_json_value_field(message, "error", std::move(error));
  }
  insert_u64_value_field(message, "protocol_version", kBridgeProtocolVersion);
  insert_str_value_field(message, "type", "operation_control_result");
  return to_json_text(message);
}

}  // namespace tessarune
