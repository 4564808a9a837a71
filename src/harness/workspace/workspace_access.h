#pragma once
// Locked access to the workspace registry. Each wrapper reports a poisoned lock as
// "DB_LOCK_ERROR: Database mutex poisoned" without running the operation, and
// otherwise returns the operation's result unchanged. The repository reads of a
// registration or resolution (history walk, status, project files) run outside the
// lock; only the database reads and writes hold it, so other harness work is not
// kept waiting on a large repository.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/db_open.h"
#include "harness/workspace/workspace_registry.h"
#include "records/result.h"
#include "records/workspace_records.h"

namespace tessarune {

struct ResolvedWorkspace {
  WorkspaceRecord workspace;
  // The state captured from the workspace's root for the identity check.
  DevState dev_state;
};

// resolve_workspace (upgrade) or resolve_workspace_read_only, with the capture of
// the development state between two short holds of the lock; the captured state is
// returned with the record for callers that need one anyway.
Result<ResolvedWorkspace> resolve_workspace_outside_lock(const HarnessDb& db, std::string_view id_or_path,
                                                         const std::vector<std::string>& roots,
                                                         IdentityCheck check);

Result<WorkspaceRecord> with_db_register_workspace(const HarnessDb& db, std::string_view path,
                                                   const std::optional<std::string>& name,
                                                   const std::vector<std::string>& roots);
Result<WorkspaceInspection> with_db_refresh_workspace(const HarnessDb& db, std::string_view id_or_path,
                                                      const std::vector<std::string>& roots, bool refresh);
Result<std::vector<WorkspaceRecord>> with_db_list_workspaces(const HarnessDb& db,
                                                             const std::vector<std::string>& roots);
// list_workspace_rows: the rows without is_accessible, no folder resolved; read on
// the reader connection (with_harness_read), never behind a harness write.
Result<std::vector<WorkspaceRecord>> with_db_list_workspace_rows(const HarnessDb& db);
Result<WorkspaceRecord> with_db_resolve_workspace(const HarnessDb& db, std::string_view id_or_path,
                                                  const std::vector<std::string>& roots);
Result<WorkspaceRecord> with_db_resolve_workspace_read_only(const HarnessDb& db, std::string_view id_or_path,
                                                            const std::vector<std::string>& roots);
Result<std::filesystem::path> with_db_resolve_workspace_root(const HarnessDb& db, std::string_view workspace_id,
                                                             const std::vector<std::string>& roots);

}  // namespace tessarune
