// The change history as the page reviews it, and the undo of one change.

#include "commands/page_commands.h"
#include "mutation/change_rollback.h"
#include "mutation/history_index.h"
#include "page_events/bridge_page_events.h"

namespace tessarune {

namespace {
constexpr std::string_view kActivityEvent = "activity-event";
}  // namespace

// A start without its data folder has no history: nothing to show or undo.
std::vector<ChangeRecord> get_change_history(const AppState& state) {
  if (!state.history_dir) return {};
  return load_history_index(*state.history_dir);
}

Result<BridgeState> rollback_change(const PageEventsHandle& app, const AppState& state, std::string_view change_id) {
  if (!state.history_dir) return fail("CHANGE_NOT_FOUND", "Change record not found");
  const std::vector<std::string> roots = current_config(state).allowed_roots;
  std::string path =
      TRY(rollback_file_change(*state.history_dir, change_id, roots, ProtectedLocations::of_current_user()));
  if (std::optional<ActivityEntry> entry = make_activity_entry("rollback", "Undid change for " + path)) {
    entry->capability = "rollback";
    entry->target = path;
    if (app) app->emit(kActivityEvent, serialize_activity_entry(*entry));
  }
  if (app) emit_bridge_state(*app, snapshot_app_state(state));
  return snapshot_app_state(state);
}

}  // namespace tessarune
