#pragma once
// The registered workspaces (table workspaces): listing them and finding one by its
// id or its folder. Registration and refreshing come with the workspace actions.
//
// The plain functions run on a connection the caller has locked; the with_db_
// wrappers take the harness database lock for the whole operation.

#include <string>
#include <string_view>
#include <vector>

#include "harness/db_open.h"
#include "harness/sqlite_connection.h"
#include "records/result.h"
#include "records/workspace_records.h"

namespace tessarune {

// Every row, newest last_seen_at first, each with is_accessible telling whether its
// root passes validate_workspace_path against `roots`. A row that cannot be mapped
// is left out; a failure while stepping ends the list with the rows read so far.
// Failures: "DB_ERROR: Failed to prepare list query: ...", "DB_ERROR: Failed to map
// workspaces: ...".
Result<std::vector<WorkspaceRecord>> list_workspaces(SqliteConnection& connection,
                                                     const std::vector<std::string>& roots);

// The workspace whose id or stored root equals `id_or_path`, else the one whose root
// equals the canonical form of `id_or_path` taken as a path; its root must still be
// valid. Failures: "WORKSPACE_NOT_FOUND: Workspace '<argument>' not found in
// registry", "DB_ERROR: Failed to query workspace '<argument>': ...",
// "WORKSPACE_NOT_ACCESSIBLE: <the validation's error>".
// The repository identity check of a resolution comes with registration, which
// records the identity.
Result<WorkspaceRecord> resolve_workspace(SqliteConnection& connection, std::string_view id_or_path,
                                          const std::vector<std::string>& roots);

// The same under the database lock ("DB_LOCK_ERROR: Database mutex poisoned").
Result<std::vector<WorkspaceRecord>> with_db_list_workspaces(const HarnessDb& db,
                                                             const std::vector<std::string>& roots);
Result<WorkspaceRecord> with_db_resolve_workspace(const HarnessDb& db, std::string_view id_or_path,
                                                  const std::vector<std::string>& roots);

}  // namespace tessarune
