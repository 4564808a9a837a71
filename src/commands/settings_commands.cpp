// The settings commands: the Worker URL and device name, the Allowed Roots, the
// per-action policies, and signing out.

#include <filesystem>
#include <system_error>

#include "bridge/worker_target.h"
#include "bridge/worker_url.h"
#include "commands/page_commands.h"
#include "platform/canonical_path.h"
#include "records/enum_text.h"
#include "records/json/utf8.h"
#include "state/bridge_token.h"

namespace tessarune {

namespace {

// Whether the two URLs as saved name different Workers (scheme, host and port as the
// parse reads them); false when the earlier one does not parse, as it names none.
bool names_another_worker(std::string_view earlier, std::string_view later) {
  Result<WorkerUrl> parsed = parse_worker_url(trim_worker_url(earlier));
  return parsed && names_other_worker(later, parsed->origin());
}

}  // namespace

Result<BridgeState> save_settings(const AppState& state, std::string_view worker_url, std::string_view device_name) {
  std::string_view url = trim_worker_url(worker_url);
  // Only checked: the text is stored as typed, not in the parser's form.
  TRY_STATUS(parse_worker_url(url));
  std::string_view name = trim_unicode_white_space(device_name);
  if (name.empty()) return fail("Device name is required");
  const std::string earlier = current_config(state).worker_url;
  Result<AppConfig> saved = update_worker_settings(state, std::string(url), std::string(name));
  // The user who names another Worker takes the device from the old one: its
  // connection ends as a disconnect ends it, also when the file could not be written
  // (the new URL is in use all the same).
  if (names_another_worker(earlier, url)) request_disconnect(state);
  TRY_STATUS(std::move(saved));
  return snapshot_app_state(state);
}

Result<BridgeState> sign_out(const AppState& state) {
  request_disconnect(state);
  delete_bridge_token(*state.credentials, current_config(state).device_id);
  TRY_STATUS(clear_github_login(state));
  return snapshot_app_state(state);
}

Result<BridgeState> add_allowed_root(const AppState& state, std::string_view path) {
  Result<std::filesystem::path> resolved = canonicalize_path(std::filesystem::path(path));
  if (!resolved) return fail("Folder does not exist or cannot be resolved");
  std::error_code error;
  if (!std::filesystem::is_directory(*resolved, error)) return fail("Allowed Root must be a directory");
  TRY_STATUS(add_allowed_root_to_settings(state, path_display_text(*resolved)));
  return snapshot_app_state(state);
}

Result<BridgeState> remove_allowed_root(const AppState& state, std::string_view path) {
  TRY_STATUS(remove_allowed_root_from_settings(state, path));
  return snapshot_app_state(state);
}

Result<BridgeState> set_permission_policy(const AppState& state, std::string_view capability,
                                          std::string_view policy) {
  std::optional<Capability> named = parse_capability(capability);
  if (!named) return fail("Unknown capability '" + std::string(capability) + "'");
  std::optional<PermissionPolicy> parsed = enum_from_text<PermissionPolicy>(kPermissionPolicyTexts, policy);
  if (!parsed) return fail("Invalid policy '" + std::string(policy) + "'");
  return update_permission_policy(state, *named, *parsed);
}

}  // namespace tessarune
