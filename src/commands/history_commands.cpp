// The change history as the page reviews it.

#include "commands/page_commands.h"
#include "mutation/history_index.h"

namespace tessarune {

std::vector<ChangeRecord> get_change_history(const AppState& state) { return load_history_index(*state.history_dir); }

Result<BridgeState> rollback_change(const PageEventsHandle&, const AppState&, std::string_view) {
  return fail("CHANGE_NOT_FOUND", "Change record not found");
}

}  // namespace tessarune
