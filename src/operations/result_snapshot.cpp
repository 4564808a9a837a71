#include "operations/result_snapshot.h"

#include <algorithm>
#include <array>
#include <span>

#include "execution/output_secrets.h"
#include "operations/snapshot_redaction.h"
#include "records/json/record_reader.h"
#include "records/json/text_writer.h"

namespace tessarune {
namespace {

constexpr std::array<std::string_view, 2> kContentActions = {"read_file", "build_context"};
constexpr std::array<std::string_view, 23> kOutputActions = {
    "stat_file",         "search_files",      "list_directory",   "get_device_info", "list_workspaces",
    "inspect_workspace", "get_workspace_authority", "run_command", "create_file",     "create_directory",
    "patch_file",        "write_file",        "start_task",       "finish_task",     "abandon_task",
    "get_task_state",    "create_checkpoint", "resume_workspace", "list_memories",   "search_memories",
    "plan_retention",    "execute_retention", "update_memory_status"};

constexpr std::array<std::string_view, 3> kContentFields = {"content", "text", "instructions"};
constexpr std::array<std::string_view, 4> kOutputFields = {"stdout", "stderr", "preview", "diff"};
constexpr std::array<std::string_view, 10> kMetadataMembers = {
    "memory_id", "workspace_id", "category", "key", "confidence", "lifecycle_state", "exit_code", "status",
    "change_id", "path"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

JsonValue limit_marker() {
  JsonValue marker = JsonValue::object();
  marker["result_unavailable"] = "bounded_snapshot_limit";
  marker["snapshot_truncated"] = true;
  return marker;
}

// The longest prefix of at most `limit` bytes that ends on a character boundary.
void cut_on_character_boundary(std::string& text, std::size_t limit) {
  std::size_t length = limit;
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  text.resize(length);
}

void cut_long_fields(JsonValue& result, std::span<const std::string_view> fields, std::size_t limit) {
  if (!result.is_object()) return;
  for (std::string_view field : fields) {
    auto member = result.find(field);
    if (member == result.end() || !member->is_string()) continue;
    auto& text = member->get_ref<std::string&>();
    if (text.size() <= limit) continue;
    cut_on_character_boundary(text, limit);
    result["truncated"] = true;
  }
}

JsonValue metadata_projection(std::string_view action, const JsonValue& result) {
  JsonValue projection = JsonValue::object();
  projection["action"] = std::string(action);
  if (!result.is_object()) {
    projection["metadata_only"] = true;
    return projection;
  }
  for (std::string_view name : kMetadataMembers) {
    if (auto member = result.find(name); member != result.end()) projection[std::string(name)] = *member;
  }
  return projection;
}

// What the class rules work on: the envelope's "result" member; a value that is
// not an object stands for the result itself; an envelope without a result (a
// failure) offers nothing.
JsonValue* class_rule_subject(JsonValue& snapshot) {
  if (!snapshot.is_object()) return &snapshot;
  auto result = snapshot.find("result");
  return result == snapshot.end() ? nullptr : &*result;
}

void apply_class_rules(SnapshotClass snapshot_class, std::string_view action, JsonValue& result) {
  switch (snapshot_class) {
    case SnapshotClass::content:
      cut_long_fields(result, kContentFields, kSnapshotContentFieldLimit);
      return;
    case SnapshotClass::output:
      cut_long_fields(result, kOutputFields, kSnapshotOutputFieldLimit);
      return;
    case SnapshotClass::metadata:
      result = metadata_projection(action, result);
      return;
  }
}

}  // namespace

SnapshotClass snapshot_class_for_action(std::string_view action) {
  if (listed(kContentActions, action)) return SnapshotClass::content;
  if (listed(kOutputActions, action)) return SnapshotClass::output;
  return SnapshotClass::metadata;
}

Result<std::string> bounded_result_snapshot(std::string_view action, const JsonValue& envelope) {
  // Stored, and answered again later: no form of a token this process knows, whoever
  // made the envelope.
  JsonValue snapshot = redact_known_output_secrets(redact_sensitive_fields(envelope));
  if (JsonValue* result = class_rule_subject(snapshot))
    apply_class_rules(snapshot_class_for_action(action), action, *result);
  std::string text = to_json_text(snapshot);
  if (text.size() > kSnapshotLimit) return to_json_text(limit_marker());
  return text;
}

std::string attach_snapshot_authorization(std::string snapshot_text, const std::optional<TrustDecision>& decision) {
  if (!decision) return snapshot_text;
  Result<JsonValue> snapshot = parse_json_text(snapshot_text);
  if (!snapshot) return snapshot_text;
  JsonValue authorization = serialize_trust_decision(*decision);
  if (snapshot->is_object()) {
    (*snapshot)["authorization"] = authorization;
    std::string text = to_json_text(*snapshot);
    if (text.size() <= kSnapshotLimit) return text;
  }
  JsonValue marker = limit_marker();
  marker["authorization"] = std::move(authorization);
  return to_json_text(marker);
}

}  // namespace tessarune
