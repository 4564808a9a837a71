/*
 * Wraps the opened harness database in three callbacks, each of which runs its query when it is
 * called, not when it is built.
 */
#include "trust/workspace_lookups.h"

#include <string>

#include "harness/tasks/task_access.h"
#include "harness/workspace/workspace_access.h"

namespace tessarune {

std::optional<WorkspaceLookups> workspace_lookups(const Result<HarnessDb>& harness_db) {
  if (!harness_db) return std::nullopt;
  // The lambdas capture this by value, so they never refer to the caller's Result.
  const HarnessDb db = *harness_db;
  WorkspaceLookups lookups;
  lookups.list_workspaces = [db] { return with_db_list_workspace_rows(db); };
  lookups.get_task = [db](std::string_view task_id) { return with_db_get_task(db, task_id); };
  lookups.get_active_task = [db](std::string_view workspace_id) { return with_db_get_active_task(db, workspace_id); };
  return lookups;
}

}  // namespace tessarune
