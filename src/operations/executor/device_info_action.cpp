/*
 * Answers which device is running and what it offers: the decision stage judges the call first,
 * and a refusal ends it with the stage's error. Otherwise the settings and the platform's names
 * are put into one JSON object, which goes back in a success envelope. Building that object is
 * kept apart from the decision, so it depends on nothing but its two arguments and constants.
 */
#include "operations/executor/device_info_action.h"

#include <string>
#include <vector>

#include "operations/executor/decision_stage.h"
#include "operations/executor/result_envelope.h"
#include "records/app_version.h"
#include "records/json/field_writers.h"

namespace tessarune {
namespace {

// Always these, in this order, whatever the per-tool policies say.
const std::vector<std::string> kAdvertisedCapabilities = {
    "read_file",        "list_directory",    "search_files",      "stat_file",  "get_device_info",
    "create_directory", "create_file",       "patch_file",        "write_file", "run_command",
    "list_workspaces",  "inspect_workspace", "register_workspace"};

// No waiting_target is set, so the waiting entry names neither the capability nor a target.
DecisionTexts device_info_texts() {
  DecisionTexts texts;
  texts.group = ApprovalTextGroup::file_tool;
  texts.blocked_prefix = "Blocked device info: ";
  texts.waiting = "Waiting for approval to inspect device info";
  texts.timed_out = "Approval timed out after 60s for get_device_info";
  texts.denied = "Denied by user: get_device_info";
  texts.granted_for_session = "Granted for session: get_device_info";
  texts.approved_once = "Approved once: get_device_info";
  return texts;
}

}  // namespace

// "online" is the constant true and reflects no connection check.
JsonValue device_info_value(const AppConfig& config, const DevicePlatform& platform) {
  JsonValue info = empty_json_object();
  insert_string_list_value_field(info, "allowed_roots", config.allowed_roots);
  insert_str_value_field(info, "app_version", kAppVersion);
  insert_string_value_field(info, "arch", platform.arch);
  insert_string_list_value_field(info, "capabilities", kAdvertisedCapabilities);
  insert_string_value_field(info, "device_id", config.device_id);
  insert_string_value_field(info, "name", config.device_name);
  insert_bool_value_field(info, "online", true);
  insert_string_value_field(info, "os", platform.os);
  return info;
}

JsonValue run_get_device_info(const ExecutorCall& call) {
  DecisionRequest request;
  request.capability = Capability::get_device_info;
  request.grant_scope = GrantScope::device();
  // The request keeps grant_for_session at its default of true, so an allow_session answer adds
  // the device grant inside the stage.
  const DecisionStageResult decision = run_decision_stage(call, request, device_info_texts());
  // proceeds() is false exactly when error is set, which makes the dereference valid.
  if (!decision.proceeds()) return error_envelope(call.request_id, *decision.error);

  // The settings as they are now: a root added while the user decided is listed.
  const AppConfig config = current_config(call.context);
  emit_call_activity(call, "info", "Inspected device capabilities & roots");
  return success_envelope(call.request_id, device_info_value(config, current_device_platform()));
}

}  // namespace tessarune
