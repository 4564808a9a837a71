#include "state/workspace_lookups.h"

#include <string>

namespace tessarune {

std::optional<WorkspaceLookups> workspace_lookups(const AppState& state) {
  if (!state.harness_db) return std::nullopt;
  WorkspaceLookups lookups;
  lookups.list_workspaces = []() -> Result<std::vector<WorkspaceRecord>> { return std::vector<WorkspaceRecord>{}; };
  lookups.get_task = [](std::string_view task_id) -> Result<TaskRecord> {
    return fail("TASK_NOT_FOUND", "Task '" + std::string(task_id) + "' does not exist");
  };
  lookups.get_active_task = [](std::string_view) -> Result<std::optional<TaskRecord>> { return std::nullopt; };
  return lookups;
}

}  // namespace tessarune
