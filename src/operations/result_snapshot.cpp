#include "operations/result_snapshot.h"

#include <algorithm>
#include <array>
#include <span>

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
// The members a metadata snapshot copies, in key order (after "action").
constexpr std::array<std::string_view, 10> kMetadataMembers = {
    "category", "change_id", "confidence", "exit_code", "key", "lifecycle_state", "memory_id", "path", "status",
    "workspace_id"};

constexpr std::string_view kAuthorization = "authorization";
constexpr std::string_view kTruncated = "truncated";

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

std::string limit_marker_text(const std::optional<TrustDecision>& decision) {
  JsonValue marker = limit_marker();
  if (decision) marker["authorization"] = serialize_trust_decision(*decision);
  return to_json_text(marker);
}

// The length of the longest prefix of at most `limit` bytes that ends on a character
// boundary; `text` is longer than `limit`.
std::size_t cut_length(std::string_view text, std::size_t limit) {
  std::size_t length = limit;
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  return length;
}

// The snapshot as it is written, before its limit and decision are applied.
struct SnapshotDraft {
  std::string text;
  bool reads_back = true;
  bool is_object = false;
  // In an object: the span of its "authorization" member (with the comma before it,
  // when it has one), or the empty span where that member would go.
  std::size_t authorization_begin = 0;
  std::size_t authorization_end = 0;
};

// The members of the snapshot's object, written in key order, and where its
// "authorization" member is or would go.
class TopObject {
 public:
  explicit TopObject(SnapshotDraft& draft, RedactedJsonWriter& writer) : draft_(draft), writer_(writer) {
    writer.open_container(0);
    draft.text += '{';
    draft.is_object = true;
  }
  // Starts a member: its separator; the caller writes the rest.
  void begin_member(std::string_view key) {
    if (!placed_ && key >= kAuthorization) place();
    if (!first_) draft_.text += ',';
    first_ = false;
    if (key == kAuthorization) own_ = true;
  }
  void end_member() {
    if (own_ && draft_.authorization_end == draft_.authorization_begin) draft_.authorization_end = draft_.text.size();
  }
  void close() {
    if (!placed_) place();
    draft_.text += '}';
    draft_.reads_back = writer_.reads_back();
  }

 private:
  void place() {
    placed_ = true;
    draft_.authorization_begin = draft_.authorization_end = draft_.text.size();
  }

  SnapshotDraft& draft_;
  RedactedJsonWriter& writer_;
  bool first_ = true;
  bool placed_ = false;
  bool own_ = false;
};

// A result object whose named text fields longer than `limit` are cut, gaining
// "truncated": true (in place of one it had) when one is.
void write_cut_fields(RedactedJsonWriter& writer, const JsonValue& result, std::span<const std::string_view> fields,
                      std::size_t limit) {
  if (!result.is_object()) {
    writer.value(result, 1);
    return;
  }
  auto too_long = [&](std::string_view key, const JsonValue& member) {
    return member.is_string() && member.get_ref<const std::string&>().size() > limit &&
           std::find(fields.begin(), fields.end(), key) != fields.end();
  };
  const auto& members = result.get_ref<const JsonValue::object_t&>();
  const bool cut = std::any_of(members.begin(), members.end(), [&](const auto& m) { return too_long(m.first, m.second); });
  std::string& out = writer.out();
  writer.open_container(1);
  out += '{';
  bool first = true;
  bool marked = !cut;
  auto separate = [&] {
    if (!first) out += ',';
    first = false;
  };
  auto mark = [&] {
    separate();
    writer.key(kTruncated);
    out += "true";
    marked = true;
  };
  for (const auto& [key, member] : members) {
    if (!marked && key >= kTruncated) {
      mark();
      if (key == kTruncated) continue;
    }
    separate();
    if (too_long(key, member)) {
      const std::string& text = member.get_ref<const std::string&>();
      writer.key(key);
      writer.string(std::string_view(text).substr(0, cut_length(text, limit)));
    } else {
      writer.member(key, member, 2);
    }
  }
  if (!marked) mark();
  out += '}';
}

// {"action": action} with the identifying members the result has, or with
// "metadata_only": true when the result is no object.
void write_metadata_projection(RedactedJsonWriter& writer, std::string_view action, const JsonValue& result,
                               std::size_t depth) {
  std::string& out = writer.out();
  writer.open_container(depth);
  out += '{';
  writer.key("action");
  writer.string(action);
  if (!result.is_object()) {
    out += R"(,"metadata_only":true})";
    return;
  }
  for (std::string_view name : kMetadataMembers) {
    auto member = result.find(name);
    if (member == result.end()) continue;
    out += ',';
    writer.member(name, *member, depth + 1);
  }
  out += '}';
}

// The envelope redacted, with the class rules applied to its "result" member (or to
// the whole value when it is no object), written in one pass.
SnapshotDraft draft_snapshot(std::string_view action, const JsonValue& envelope) {
  const SnapshotClass snapshot_class = snapshot_class_for_action(action);
  SnapshotDraft draft;
  RedactedJsonWriter writer(draft.text);
  if (!envelope.is_object()) {
    if (snapshot_class == SnapshotClass::metadata) {
      // {"action":...,"metadata_only":true}: "authorization" would go before its last member.
      write_metadata_projection(writer, action, envelope, 0);
      draft.is_object = true;
      draft.authorization_begin = draft.authorization_end = draft.text.size() - std::string_view(R"(,"metadata_only":true})").size();
    } else {
      writer.value(envelope, 0);
    }
    draft.reads_back = writer.reads_back();
    return draft;
  }
  TopObject top(draft, writer);
  for (const auto& [key, member] : envelope.get_ref<const JsonValue::object_t&>()) {
    top.begin_member(key);
    if (key != "result") {
      writer.member(key, member, 1);
    } else {
      writer.key(key);
      switch (snapshot_class) {
        case SnapshotClass::content:
          write_cut_fields(writer, member, kContentFields, kSnapshotContentFieldLimit);
          break;
        case SnapshotClass::output:
          write_cut_fields(writer, member, kOutputFields, kSnapshotOutputFieldLimit);
          break;
        case SnapshotClass::metadata:
          write_metadata_projection(writer, action, member, 1);
          break;
      }
    }
    top.end_member();
  }
  top.close();
  return draft;
}

// The draft with "authorization" set to the decision, in place of the member of that
// name or where it goes.
std::string with_authorization(const SnapshotDraft& draft, const TrustDecision& decision) {
  const bool at_start = draft.authorization_begin == 1;
  const bool replaces = draft.authorization_end > draft.authorization_begin;
  std::string member = R"("authorization":)" + to_json_text(serialize_trust_decision(decision));
  if (!at_start) {
    member.insert(0, 1, ',');
  } else if (!replaces && draft.text.size() > 2) {
    member += ',';  // before the object's first member
  }
  std::string text;
  text.reserve(draft.text.size() + member.size());
  text.append(draft.text, 0, draft.authorization_begin);
  text += member;
  text.append(draft.text, draft.authorization_end);
  return text;
}

}  // namespace

SnapshotClass snapshot_class_for_action(std::string_view action) {
  if (listed(kContentActions, action)) return SnapshotClass::content;
  if (listed(kOutputActions, action)) return SnapshotClass::output;
  return SnapshotClass::metadata;
}

Result<std::string> bounded_result_snapshot(std::string_view action, const JsonValue& envelope) {
  SnapshotDraft draft = draft_snapshot(action, envelope);
  if (draft.text.size() > kSnapshotLimit) return limit_marker_text(std::nullopt);
  return std::move(draft.text);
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

Result<FinishedSnapshot> finished_result_snapshot(std::string_view action, const JsonValue& envelope,
                                                  const std::optional<TrustDecision>& decision) {
  SnapshotDraft draft = draft_snapshot(action, envelope);
  if (draft.text.size() > kSnapshotLimit) return FinishedSnapshot{limit_marker_text(decision), true};
  if (!decision) return FinishedSnapshot{std::move(draft.text), draft.reads_back};
  // A text that does not read back cannot carry the decision: it is kept as it is.
  if (!draft.reads_back) return FinishedSnapshot{std::move(draft.text), false};
  if (!draft.is_object) return FinishedSnapshot{limit_marker_text(decision), true};
  std::string text = with_authorization(draft, *decision);
  if (text.size() > kSnapshotLimit) return FinishedSnapshot{limit_marker_text(decision), true};
  return FinishedSnapshot{std::move(text), true};
}

}  // namespace tessarune
