/*
 * Reads rows of the workspaces table into WorkspaceRecords, as a whole list or as one row found by
 * id, stored root or path. Both routes take their SELECT from one column list and their records
 * from one mapping, so the column order and the mapping's indexes must change together.
 * Accessibility is worked out against the caller's roots at read time: the list reports it as a
 * flag, while resolving turns a failed validation into an error.
 */
#include "harness/workspace_registry.h"

#include <optional>
#include <utility>

#include "harness/db_lock.h"
#include "harness/query_single_row.h"
#include "harness/workspace_path.h"
#include "platform/canonical_path.h"
#include "records/json/record_reader.h"

namespace tessarune {
namespace {

// The thirteen columns of a whole row, in the order the mapping reads them.
constexpr std::string_view kWorkspaceColumns =
    "workspace_id, name, canonical_root, repo_kind, repo_remote, default_branch, repo_fingerprint, "
    "stack_tags_json, instruction_refs_json, created_at, last_seen_at, schema_version, repo_fingerprint_version";

// `rest` becomes part of the SQL text, so callers write ?1 in it and bind the value separately.
std::string select_workspaces(std::string_view rest) {
  std::string sql = "SELECT ";
  sql += kWorkspaceColumns;
  sql += " FROM workspaces ";
  sql += rest;
  return sql;
}

// A stored list of texts; anything that is no JSON array of strings reads as empty.
std::vector<std::string> string_list(const std::string& json) {
  Result<std::vector<std::string>> list = read_json_text<std::vector<std::string>>(json);
  return list ? std::move(*list) : std::vector<std::string>{};
}

DbResult<WorkspaceRecord> map_workspace_row(const SqliteRow& row, const std::vector<std::string>& roots) {
  WorkspaceRecord record;
  // The numbers are positions in kWorkspaceColumns counted from 0: name is 1,
  // repo_fingerprint_version is 12. A column that cannot be read ends the mapping with its error,
  // and no partial record comes out.
  record.workspace_id = TRY_DB(row.text(0));
  record.name = TRY_DB(row.text(1));
  record.canonical_root = TRY_DB(row.text(2));
  record.repo_kind = TRY_DB(row.text(3));
  record.repo_remote = TRY_DB(row.optional_text(4));
  record.default_branch = TRY_DB(row.optional_text(5));
  record.repo_fingerprint = TRY_DB(row.optional_text(6));
  // A column that cannot be read as text fails the row, while text that is no list of strings
  // leaves the tags empty and the row usable.
  record.stack_tags = string_list(TRY_DB(row.text(7)));
  record.instruction_refs = string_list(TRY_DB(row.text(8)));
  record.created_at = TRY_DB(row.text(9));
  record.last_seen_at = TRY_DB(row.text(10));
  record.schema_version = TRY_DB(row.uint32(11));
  record.repo_fingerprint_version = TRY_DB(row.optional_int64(12));
  record.is_accessible = validate_workspace_path(record.canonical_root, roots).has_value();
  return record;
}

// The first row that `sql` finds for the one parameter, or none.
DbResult<std::optional<WorkspaceRecord>> find_workspace(SqliteConnection& connection, const std::string& sql,
                                                        std::string_view parameter,
                                                        const std::vector<std::string>& roots) {
  return query_optional_row(connection, sql, {SqlValue(parameter)},
                            [&](const SqliteRow& row) { return map_workspace_row(row, roots); });
}

DbResult<std::optional<WorkspaceRecord>> look_up_workspace(SqliteConnection& connection, std::string_view id_or_path,
                                                           const std::vector<std::string>& roots) {
  // ?1 stands twice but is bound once, so one query tries the text both as an id and as a stored
  // root.
  auto by_text = TRY_DB(
      find_workspace(connection, select_workspaces("WHERE workspace_id = ?1 OR canonical_root = ?1"), id_or_path, roots));
  if (by_text) return by_text;
  // The second try lets another spelling of a folder, such as one through a symbolic link, find
  // the row stored under its canonical root. Text without a canonical form counts as not found,
  // not as an error.
  Result<std::filesystem::path> canonical = canonicalize_path(std::filesystem::path(id_or_path));
  if (!canonical) return std::nullopt;
  return find_workspace(connection, select_workspaces("WHERE canonical_root = ?1"), path_display_text(*canonical),
                        roots);
}

}  // namespace

Result<std::vector<WorkspaceRecord>> list_workspaces(SqliteConnection& connection,
                                                     const std::vector<std::string>& roots) {
  DbResult<SqliteStatement> statement = connection.prepare(select_workspaces("ORDER BY last_seen_at DESC"));
  if (!statement) return db_failure("DB_ERROR: Failed to prepare list query: ", statement.error());
  std::vector<WorkspaceRecord> workspaces;
  for (bool first = true;; first = false) {
    DbResult<bool> stepped = statement->step();
    if (!stepped) {
      // A failure on the first step means nothing was read, so it is reported. If the third step
      // fails instead, the caller gets the rows mapped from the first two and no error.
      if (first) return db_failure("DB_ERROR: Failed to map workspaces: ", stepped.error());
      break;
    }
    if (!*stepped) break;
    if (DbResult<WorkspaceRecord> record = map_workspace_row(statement->row(), roots))
      workspaces.push_back(std::move(*record));
  }
  return workspaces;
}

Result<WorkspaceRecord> resolve_workspace(SqliteConnection& connection, std::string_view id_or_path,
                                          const std::vector<std::string>& roots) {
  const std::string argument(id_or_path);
  DbResult<std::optional<WorkspaceRecord>> found = look_up_workspace(connection, id_or_path, roots);
  if (!found) return db_failure("DB_ERROR: Failed to query workspace '" + argument + "': ", found.error());
  if (!*found) return fail("WORKSPACE_NOT_FOUND", "Workspace '" + argument + "' not found in registry");
  WorkspaceRecord record = std::move(**found);
  // The mapping has already run this validation but kept just a yes or no; it runs again here for
  // the error text.
  Result<std::filesystem::path> valid = validate_workspace_path(record.canonical_root, roots);
  if (!valid) return fail("WORKSPACE_NOT_ACCESSIBLE: " + valid.error());
  return record;
}

Result<std::vector<WorkspaceRecord>> with_db_list_workspaces(const HarnessDb& db,
                                                             const std::vector<std::string>& roots) {
  return with_harness_db(db, [&](SqliteConnection& connection) { return list_workspaces(connection, roots); });
}

Result<WorkspaceRecord> with_db_resolve_workspace(const HarnessDb& db, std::string_view id_or_path,
                                                  const std::vector<std::string>& roots) {
  return with_harness_db(db,
                         [&](SqliteConnection& connection) { return resolve_workspace(connection, id_or_path, roots); });
}

}  // namespace tessarune
