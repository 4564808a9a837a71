#pragma once
// The one shared state of the running application, created once at start-up and
// kept until exit. `AppState` is a bundle of shared handles: a copy (for a task that
// needs its own reference) sees the same state as the original.
//
// Locks: the data lock guards `AppStateData`; while it is held only the approval
// registry's pending-map lock and the locks of the snapshot's kept token presence and
// history index may be taken (the snapshot). The approval registry is
// reset before, never inside, the data lock. The reconcile lock is always taken
// alone. A lock whose holder threw is broken for the rest of the run; each
// operation below says what it does then.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge_host.h"
#include "harness/db_open.h"
#include "operations/operation_coordinator.h"
#include "operations/operation_store.h"
#include "permissions/approval_registry.h"
#include "platform/credential_store.h"
#include "platform/runtime/poisonable_mutex.h"
#include "platform/runtime/stop_signal.h"
#include "records/app_config.h"
#include "records/capability.h"
#include "records/operation_record.h"
#include "records/page_state.h"
#include "records/permission_policy.h"
#include "records/result.h"
#include "records/session_grant.h"
#include "state/bridge_token_presence.h"
#include "state/coalesced_state_events.h"
#include "state/history_index_cache.h"

namespace tessarune {

inline constexpr std::string_view kAppStateUnavailable = "App state is unavailable";
inline constexpr std::string_view kAppStatePoisoned = "app state poisoned";
inline constexpr std::string_view kAlreadyConnecting = "Bridge is already connected or connecting";

// The part of the state behind the data lock.
struct AppStateData {
  AppConfig config;  // the settings as last set
  ConnectionState connection_state = ConnectionState::disconnected;
  std::optional<std::string> last_error;  // the last connection failure shown to the page
  std::vector<SessionGrant> session_grants;  // in the order added
  // Present (non-empty) while a bridge supervisor runs; it holds the receiving side.
  StopSignal::Sender stop_sender;
  // Counts the connections begun; the running supervisor carries the one it was
  // started with, so that one winding down cannot touch a newer connection.
  BridgeGeneration bridge_generation = 0;
  // The number of the last page-state snapshot taken.
  std::uint64_t last_snapshot = 0;
};

struct AppState {
  // The storage handles, or the text of the failure that kept each from opening.
  // Set once at start-up and never changed.
  Result<HarnessDb> harness_db;
  Result<SharedOperationStore> operation_store;
  Result<SharedOperationCoordinator> coordinator;
  // Reached only through the operations below.
  std::shared_ptr<PoisonableMutex<AppStateData>> data;
  SharedApprovalRegistry approvals;
  // None when this start keeps nothing in the product folder: then no change can be
  // made with its snapshot, the history is empty and nothing can be undone.
  std::shared_ptr<const std::filesystem::path> history_dir;
  // The operations that restart recovery changed, until the first bridge session
  // takes them. Reached only through take_reconcile_operations.
  std::shared_ptr<PoisonableMutex<std::vector<OperationRecord>>> reconcile_operations;
  // Where the bridge token is kept.
  SharedCredentialStore credentials;
  // The request tasks' "bridge-state" events, coalesced.
  std::shared_ptr<CoalescedStateEvents> state_events = std::make_shared<CoalescedStateEvents>();
  // What the snapshot keeps between calls; each has its own lock, taken inside the
  // data lock and never around another.
  std::shared_ptr<BridgeTokenPresence> token_presence = std::make_shared<BridgeTokenPresence>();
  std::shared_ptr<HistoryIndexCache> history_index = std::make_shared<HistoryIndexCache>();
};

// The storage handles (a new reference, or a copy of the failure text); no lock.
Result<HarnessDb> harness_db_handle(const AppState& state);
Result<SharedOperationCoordinator> coordinator_handle(const AppState& state);

// Copies under the data lock; a broken lock stops the program with "app state
// poisoned".
AppConfig current_config(const AppState& state);
std::vector<SessionGrant> session_grants(const AppState& state);

// The page's state: settings, connection, grants (a copy of each), whether a
// bridge token for the saved Worker can be read for the device id while a GitHub
// login is set (one recorded as issued by another Worker does not count), the
// pending approvals and the change history, all read under the data lock (the token
// and the history as kept since they last changed; the token is looked up only while
// a login is set, as without one the answer is false either way), numbered under
// that lock too: a snapshot with a larger number shows the state as it was later. A
// broken lock stops the program with "app state poisoned".
BridgeState snapshot_app_state(const AppState& state);

// Sets the connection state and replaces the last error (none clears it). A
// broken lock: nothing happens.
void set_connection_state(const AppState& state, ConnectionState connection_state,
                          std::optional<std::string> last_error);

// From disconnected or error: a new connection generation and stop signal (its
// sending side kept here, replacing and so ending any earlier one), connecting, no
// last error; the requests of the new connection may ask the user from now on.
// Answers the generation and the receiving side. From connecting,
// connected or reconnecting: "Bridge is already connected or connecting", nothing
// changed. A broken lock: "App state is unavailable".
Result<BridgeConnection> begin_connecting(const AppState& state);

// The bridge's own writes: they act only while the state still holds the connection
// generation they carry (set_connection_state and clear_connection_state otherwise).
void set_connection_state_of(const AppState& state, BridgeGeneration generation, ConnectionState connection_state,
                             std::optional<std::string> last_error);
void clear_connection_state_of(const AppState& state, BridgeGeneration generation);

// Resets the approval registry (pending approvals end as cancelled), then drops the
// session grants, sends the stop to the running bridge, and sets disconnected with
// no last error. A broken lock: only the approval reset happens.
void request_disconnect(const AppState& state);

// What the bridge supervisor does when it ends: resets the approval registry, then
// drops the session grants and the stop signal (sending nothing) and sets
// disconnected unless the state is error; the last error stays. A broken lock:
// only the approval reset happens.
void clear_connection_state(const AppState& state);

// Removes the grants of the same capability and scope (same kind and, for the kinds
// with a path, the same path component by component, a trailing separator making no
// difference), then appends the grant. A grant made for a request of a connection
// (`generation` not 0) is dropped unless that connection is still the running one:
// a grant never outlives the connection it was given on. A broken lock: the grant
// is dropped.
void add_session_grant(const AppState& state, SessionGrant grant, ConnectionGeneration generation = 0);
// Removes every grant with this id (byte for byte); answers whether one was
// removed. A broken lock: false.
bool remove_session_grant(const AppState& state, std::string_view grant_id);
// A broken lock: nothing happens.
void clear_session_grants(const AppState& state);

// The operations that restart recovery changed, in stored order, leaving the list
// empty: only the first call after start-up gets them. A broken lock: empty.
std::vector<OperationRecord> take_reconcile_operations(const AppState& state);
// Puts operations that could not be reported back at the front of the list, in order.
void restore_reconcile_operations(const AppState& state, std::vector<OperationRecord> unsent);

// The settings operations change the settings under the data lock and write the
// settings file before releasing it. They answer a copy of the changed settings,
// or the save's failure text, in which case the change stays in memory (and reaches
// the file with the next successful save). Arguments are taken as given. A broken
// lock: "App state is unavailable", nothing changed.
Result<AppConfig> update_worker_settings(const AppState& state, std::string worker_url, std::string device_name);
Result<AppConfig> update_github_login(const AppState& state, std::string login);
Result<AppConfig> clear_github_login(const AppState& state);
// Appends the root unless the same text is present; saves either way.
Result<AppConfig> add_allowed_root_to_settings(const AppState& state, std::string root);
// Removes every entry equal to the text; saves either way.
Result<AppConfig> remove_allowed_root_from_settings(const AppState& state, std::string_view root);
// Sets one capability's policy and saves; answers a snapshot taken after the data
// lock is released.
Result<BridgeState> update_permission_policy(const AppState& state, Capability capability, PermissionPolicy policy);

}  // namespace tessarune
