/*
 * Turns an action and its params into the key and mode under which an operation claims a resource.
 * The action picks a fixed rule; the rule's form gives the prefix, and its source says which param
 * or workspace root supplies the rest. File, listing and command paths pass through one
 * normalizing step, so that different spellings of a path can meet in one key. Each source ends in
 * a fallback, so a missing or mistyped param still yields a key.
 */
#include "operations/resource_keys.h"

#include <filesystem>

#include "platform/canonical_path.h"
#include "records/capability.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

enum class KeyForm { workspace, memory, retention, command, directory, file };

// How an action's key is built: its form, where its appended text comes from, and
// whether the claim is exclusive.
enum class Source { default_workspace, workspace_text, file_path, listing_path, command_path };

struct KeyRule {
  KeyForm form;
  Source source;
  bool exclusive;
};

std::string_view form_prefix(KeyForm form) {
  switch (form) {
    case KeyForm::workspace: return "workspace:";
    case KeyForm::memory: return "memory-workspace:";
    case KeyForm::retention: return "retention-workspace:";
    case KeyForm::command: return "command-workspace:";
    case KeyForm::directory: return "directory:";
    case KeyForm::file: return "file:";
  }
  // The switch has no default, so a compiler can warn when a new form lacks a prefix; only a value
  // outside the enumerators gets here.
  return "workspace:";
}

// Also the rule for an action name that does not parse as a capability.
constexpr KeyRule kDefaultRule{KeyForm::workspace, Source::default_workspace, true};

// Reads and writes of one kind of resource must share a form, or their keys could not be equal and
// they would not exclude each other. For example, read_file and write_file on one path both give
// the same "file:" key, and the write's exclusive claim makes them conflict.
KeyRule rule_for(Capability capability) {
  using enum Capability;
  constexpr bool shared = false;
  constexpr bool exclusive = true;
  switch (capability) {
    case get_device_info: return kDefaultRule;
    case list_directory:
    case search_files: return {KeyForm::directory, Source::listing_path, shared};
    case stat_file:
    case read_file: return {KeyForm::file, Source::file_path, shared};
    // Keyed as a directory although it reads its path like a file action, so it conflicts with a
    // listing or search of the same path.
    case create_directory: return {KeyForm::directory, Source::file_path, exclusive};
    case create_file:
    case patch_file:
    case write_file: return {KeyForm::file, Source::file_path, exclusive};
    case run_command: return {KeyForm::command, Source::command_path, exclusive};
    case get_workspace_authority: return kDefaultRule;
    case list_workspaces:
    case inspect_workspace:
    case get_task_state:
    case get_task_history:
    case list_tasks:
    case get_checkpoint:
    case list_checkpoints:
    case resume_workspace: return {KeyForm::workspace, Source::workspace_text, shared};
    case register_workspace:
    case start_task:
    case pause_task:
    case resume_task:
    case finish_task:
    case abandon_task:
    case create_checkpoint: return {KeyForm::workspace, Source::workspace_text, exclusive};
    case recall_memory:
    case search_memories:
    case list_memories:
    case build_context: return {KeyForm::memory, Source::workspace_text, shared};
    case remember_memory:
    case promote_memory:
    case forget_memory: return {KeyForm::memory, Source::workspace_text, exclusive};
    case get_retention_policy:
    case plan_retention:
    case list_retention_runs:
    case get_retention_run:
    case list_retention_executions:
    case get_retention_execution: return {KeyForm::retention, Source::workspace_text, shared};
    case set_retention_policy:
    case execute_retention: return {KeyForm::retention, Source::workspace_text, exclusive};
  }
  // A capability without a case above falls back to an exclusive claim on its workspace.
  return kDefaultRule;
}

// The member `name` of object params when it is a JSON string.
const std::string* string_member(const JsonValue& params, std::string_view name) {
  // Null params end here too, which is how a request without params reaches the fallbacks. The
  // returned pointer aims into params and holds only while they live unchanged.
  if (!params.is_object()) return nullptr;
  auto member = params.find(name);
  if (member == params.end() || !member->is_string()) return nullptr;
  return &member->get_ref<const std::string&>();
}

// Counts a member of any type, null included, where string_member would report it as absent.
bool has_member(const JsonValue& params, std::string_view name) {
  return params.is_object() && params.contains(name);
}

std::string default_workspace_text(const std::optional<std::string>& workspace_root) {
  return workspace_root ? *workspace_root : std::string(kDeviceResourceScope);
}

std::string root_or_slash(const std::optional<std::string>& workspace_root) {
  return workspace_root ? *workspace_root : std::string("/");
}

std::string appended_text(Source source, const JsonValue& params, const std::optional<std::string>& workspace_root) {
  switch (source) {
    case Source::default_workspace: return default_workspace_text(workspace_root);
    case Source::workspace_text:
      // The id is appended as given, without path normalization, and an empty string still counts
      // as an id.
      if (const std::string* id = string_member(params, "workspace_id")) return *id;
      return default_workspace_text(workspace_root);
    case Source::file_path:
      if (const std::string* path = string_member(params, "path")) return resource_key_path(*path);
      return resource_key_path(root_or_slash(workspace_root));
    case Source::listing_path: {
      // A "path" member decides even when it is not a string; "root" counts only without it.
      const char* member = has_member(params, "path") ? "path" : "root";
      // With {"path": 5, "root": "/a"} and the workspace root /w, the key is made from /w, not
      // from /a.
      if (const std::string* path = string_member(params, member)) return resource_key_path(*path);
      return resource_key_path(root_or_slash(workspace_root));
    }
    case Source::command_path:
      // The workspace root outranks "cwd", so commands started in /w/a and /w/b of the workspace
      // /w claim the same key and conflict.
      if (workspace_root) return resource_key_path(*workspace_root);
      if (const std::string* cwd = string_member(params, "cwd")) return resource_key_path(*cwd);
      return resource_key_path("/");
  }
  return default_workspace_text(workspace_root);
}

}  // namespace

std::string resource_key_path(std::string_view path) {
  const std::filesystem::path given{std::string(path)};
  auto canonical = canonicalize_path(given);
  const std::filesystem::path normalized = canonical ? std::move(*canonical) : lexically_normalized_path(given);
  return to_utf8_lossy(normalized.native());
}

ResourceKey operation_resource_key(std::string_view action, const JsonValue& params,
                                   const std::optional<std::string>& workspace_root) {
  const std::optional<Capability> capability = parse_capability(action);
  const KeyRule rule = capability ? rule_for(*capability) : kDefaultRule;
  // The prefix keeps equal texts of different forms apart: a memory action and a task action on
  // one workspace id do not conflict.
  std::string key(form_prefix(rule.form));
  key += appended_text(rule.source, params, workspace_root);
  return ResourceKey{.key = std::move(key), .exclusive = rule.exclusive};
}

}  // namespace tessarune
