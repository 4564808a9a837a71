/*
 * Binds the resolvers' lookups to the application state; the task lookups answer without the
 * database, so a request's task_id leads to no workspace here.
 */
#include "state/workspace_lookups.h"

#include <string>

#include "harness/workspace/workspace_access.h"

namespace tessarune {

std::optional<WorkspaceLookups> workspace_lookups(const AppState& state) {
  Result<HarnessDb> db = harness_db_handle(state);
  if (!db) return std::nullopt;
  WorkspaceLookups lookups;
  // Holds its own database handle but only a reference to `state`, which must outlive the lookups.
  lookups.list_workspaces = [db = *db, &state]() {
    return with_db_list_workspaces(db, current_config(state).allowed_roots);
  };
  lookups.get_task = [](std::string_view task_id) -> Result<TaskRecord> {
    return fail("TASK_NOT_FOUND", "Task '" + std::string(task_id) + "' does not exist");
  };
  lookups.get_active_task = [](std::string_view) -> Result<std::optional<TaskRecord>> { return std::nullopt; };
  return lookups;
}

}  // namespace tessarune
