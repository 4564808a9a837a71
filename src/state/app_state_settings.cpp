// The operations that change the settings: each changes them in memory and writes
// the settings file while holding the data lock, so two saves never overlap.

#include <algorithm>
#include <utility>

#include "state/app_state.h"
#include "state/settings_file.h"

namespace tessarune {
namespace {

template <class Change>
Result<AppConfig> change_settings(const AppState& state, Change&& change) {
  // Two results are nested here: the outer one fails when `run` could not give access to the data,
  // the inner one carries a failed save or a copy of the changed settings.
  auto outcome = state.data->run([&](AppStateData& data) -> Result<AppConfig> {
    change(data.config);
    TRY_STATUS(save_settings_file(data.config));  // a failed save keeps the change in memory
    return data.config;
  });
  if (!outcome) return fail(std::string(kAppStateUnavailable));
  return std::move(*outcome);
}

}  // namespace

Result<AppConfig> update_worker_settings(const AppState& state, std::string worker_url, std::string device_name) {
  return change_settings(state, [&](AppConfig& config) {
    config.worker_url = std::move(worker_url);
    config.device_name = std::move(device_name);
  });
}

Result<AppConfig> update_github_login(const AppState& state, std::string login) {
  return change_settings(state, [&](AppConfig& config) { config.github_login = std::move(login); });
}

Result<AppConfig> clear_github_login(const AppState& state) {
  // Leaves no login at all, unlike update_github_login with an empty text, which stores that empty
  // text.
  return change_settings(state, [](AppConfig& config) { config.github_login.reset(); });
}

Result<AppConfig> add_allowed_root_to_settings(const AppState& state, std::string root) {
  return change_settings(state, [&](AppConfig& config) {
    // Roots are compared as exact text: with "/a" held, adding "/a" again leaves the list as it
    // is, but "/a/" becomes a second entry. The file is saved in either case.
    if (std::ranges::find(config.allowed_roots, root) == config.allowed_roots.end())
      config.allowed_roots.push_back(std::move(root));
  });
}

Result<AppConfig> remove_allowed_root_from_settings(const AppState& state, std::string_view root) {
  return change_settings(state, [&](AppConfig& config) {
    // Removes each entry with exactly this text; a root that is not in the list is no failure, and
    // the settings are still saved.
    std::erase_if(config.allowed_roots, [&](const std::string& held) { return held == root; });
  });
}

Result<BridgeState> update_permission_policy(const AppState& state, Capability capability, PermissionPolicy policy) {
  // A failed save returns here, before the snapshot. The snapshot is taken after the data lock was
  // released, so it may already show a later change by another thread.
  TRY_STATUS(change_settings(state, [&](AppConfig& config) { config.permissions.set_policy(capability, policy); }));
  return snapshot_app_state(state);
}

}  // namespace tessarune
