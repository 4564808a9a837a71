#pragma once
// The rows of the workspaces table: the thirteen columns every whole-row read
// selects, their mapping to a WorkspaceRecord, and the one-row lookups. Each runs
// on a connection the caller holds under the database lock.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/db_error.h"
#include "harness/sqlite_connection.h"
#include "records/workspace_records.h"

namespace tessarune {

// "SELECT <the thirteen columns> FROM workspaces <rest>".
std::string select_workspaces_sql(std::string_view rest);

// One row as a record; is_accessible tells whether its root passes
// validate_workspace_path against `roots`. The list columns read as empty when
// they hold no JSON array of strings; any other column of the wrong kind fails.
DbResult<WorkspaceRecord> map_workspace_row(const SqliteRow& row, const std::vector<std::string>& roots);
// The same without looking at the root: is_accessible is left false.
DbResult<WorkspaceRecord> map_unchecked_workspace_row(const SqliteRow& row);

// The row whose id or stored root equals `text`.
DbResult<std::optional<WorkspaceRecord>> query_workspace_by_id_or_root(SqliteConnection& connection,
                                                                       std::string_view text,
                                                                       const std::vector<std::string>& roots);
DbResult<std::optional<WorkspaceRecord>> query_workspace_by_canonical_root(SqliteConnection& connection,
                                                                           std::string_view canonical_root,
                                                                           const std::vector<std::string>& roots);
// The same two reads with is_accessible set true without validating: for a root
// the caller has just validated itself.
DbResult<std::optional<WorkspaceRecord>> query_workspace_for_registration(SqliteConnection& connection,
                                                                          std::string_view canonical_root);
DbResult<std::optional<WorkspaceRecord>> query_validated_workspace_by_id(SqliteConnection& connection,
                                                                         std::string_view workspace_id);

// A list of texts as a compact JSON array ("[]" should writing fail).
std::string string_list_json(const std::vector<std::string>& values);

}  // namespace tessarune
