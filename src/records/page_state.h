#pragma once
// What the web page renders: the whole state snapshot, the connection status and
// the lines of the activity log. The system only writes these.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/app_config.h"
#include "records/approval_request.h"
#include "records/change_record.h"
#include "records/session_grant.h"

namespace tessarune {

enum class ConnectionState : std::uint8_t { disconnected, connecting, connected, reconnecting, error };

inline constexpr std::array<std::string_view, 5> kConnectionStateTexts = {"disconnected", "connecting", "connected",
                                                                          "reconnecting", "error"};

std::string_view connection_state_text(ConnectionState state);

struct ActivityEntry {
  std::string id;         // a random UUID text
  std::uint64_t at = 0;   // Unix milliseconds
  std::string kind;       // "info", "error", "read", "list", "search", "stat", "write", "exec", "rollback"
  std::string message;
  std::optional<std::string> capability;
  std::optional<std::string> target;
  std::optional<std::string> auth_source;
  std::optional<std::string> change_id;  // set when the activity can be rolled back
};

// The four optional keys are left out when absent.
void write_activity_entry(JsonTextWriter& w, const ActivityEntry& entry);
std::string serialize_activity_entry(const ActivityEntry& entry);

struct BridgeState {
  AppConfig config;
  bool authenticated = false;
  ConnectionState connection_state = ConnectionState::disconnected;
  std::optional<std::string> last_error;
  std::vector<SessionGrant> session_grants;
  std::vector<ApprovalRequest> pending_approvals;
  std::vector<ChangeRecord> change_history;
  // Numbers the snapshots in the order they were taken (the first is 1). Command
  // answers and "bridge-state" events reach the page by different ways and may
  // arrive out of that order; the page keeps the snapshot with the larger number.
  std::uint64_t sequence = 0;
};

// All eight keys, `last_error` null when absent, empty lists as [], `sequence`
// last. Fails only on a grant scope path that is no valid UTF-8.
Result<void> write_bridge_state(JsonTextWriter& w, const BridgeState& state);
Result<std::string> serialize_bridge_state(const BridgeState& state);

}  // namespace tessarune
