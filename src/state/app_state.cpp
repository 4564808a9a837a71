// The reading operations of the application state, the session grants and the
// reconcile list.

#include "state/app_state.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "bridge/worker_target.h"
#include "permissions/page_safe_scope.h"
#include "permissions/session_grants.h"
#include "state/bridge_token_origin.h"

namespace tessarune {
namespace {

// The readers that cannot go on without the state stop the program.
[[noreturn]] void stop_on_poisoned_state() {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(kAppStatePoisoned.size()), kAppStatePoisoned.data());
  std::abort();
}

template <class Fn>
auto read_data_or_stop(const AppState& state, Fn&& fn) {
  auto outcome = state.data->run(std::forward<Fn>(fn));
  if (!outcome) stop_on_poisoned_state();
  return std::move(*outcome);
}

// A token recorded as issued by another Worker than the saved URL names is not one
// for this Worker: the device counts as signed out there, and back in when the URL
// names the token's Worker again. A token with no Worker recorded serves the first
// one it is sent to.
bool token_serves_worker(const AppConfig& config) {
  std::optional<std::string> origin = read_token_origin(config.device_id);
  return !origin || !names_other_worker(config.worker_url, *origin);
}

}  // namespace

Result<HarnessDb> harness_db_handle(const AppState& state) { return state.harness_db; }

Result<SharedOperationCoordinator> coordinator_handle(const AppState& state) { return state.coordinator; }

AppConfig current_config(const AppState& state) {
  return read_data_or_stop(state, [](AppStateData& data) { return data.config; });
}

std::vector<SessionGrant> session_grants(const AppState& state) {
  return read_data_or_stop(state, [](AppStateData& data) { return data.session_grants; });
}

BridgeState snapshot_app_state(const AppState& state) {
  return read_data_or_stop(state, [&](AppStateData& data) {
    BridgeState snapshot;
    snapshot.authenticated = data.config.github_login.has_value() && token_serves_worker(data.config) &&
                             state.token_presence->token_found(*state.credentials, data.config.device_id);
    snapshot.config = data.config;
    snapshot.connection_state = data.connection_state;
    snapshot.last_error = data.last_error;
    snapshot.session_grants = page_safe_session_grants(data.session_grants);
    snapshot.pending_approvals = list_pending_approvals(*state.approvals);
    if (state.history_dir) snapshot.change_history = state.history_index->load(*state.history_dir);
    snapshot.sequence = ++data.last_snapshot;
    return snapshot;
  });
}

void add_session_grant(const AppState& state, SessionGrant grant, ConnectionGeneration generation) {
  (void)state.data->run([&](AppStateData& data) {
    // A connection runs while its stop signal's sending side is kept here.
    const bool connection_ended = generation != 0 && (generation != data.bridge_generation || !data.stop_sender);
    if (!connection_ended) replace_session_grant(data.session_grants, std::move(grant));
  });
}

bool remove_session_grant(const AppState& state, std::string_view grant_id) {
  auto removed = state.data->run([&](AppStateData& data) {
    return std::erase_if(data.session_grants, [&](const SessionGrant& grant) { return grant.id == grant_id; }) > 0;
  });
  return removed.value_or(false);
}

void clear_session_grants(const AppState& state) {
  (void)state.data->run([](AppStateData& data) { data.session_grants.clear(); });
}

std::vector<OperationRecord> take_reconcile_operations(const AppState& state) {
  auto taken = state.reconcile_operations->run([](std::vector<OperationRecord>& list) { return std::exchange(list, {}); });
  return taken ? std::move(*taken) : std::vector<OperationRecord>{};
}

void restore_reconcile_operations(const AppState& state, std::vector<OperationRecord> unsent) {
  (void)state.reconcile_operations->run([&](std::vector<OperationRecord>& list) {
    list.insert(list.begin(), std::make_move_iterator(unsent.begin()), std::make_move_iterator(unsent.end()));
  });
}

}  // namespace tessarune
