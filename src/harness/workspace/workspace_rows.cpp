/*
 * Turns rows of the workspaces table into records and builds the SELECT text the lookups and
 * listings share. The single-row queries go through find_one, which binds one value and maps the
 * row with map_row. A pointer to the roots tells map_row whether to validate the folder on disk;
 * queries made after validation pass none and skip that work.
 */
#include "harness/workspace/workspace_rows.h"

#include <utility>

#include "harness/query_single_row.h"
#include "harness/workspace/workspace_path.h"
#include "records/json/field_writers.h"
#include "records/json/record_reader.h"
#include "records/json/text_writer.h"

namespace tessarune {
namespace {

// The order is a contract with map_row, which reads by position: workspace_id is 0 and
// repo_fingerprint_version is 12. A new column goes at the end, or every later index must move.
constexpr std::string_view kWorkspaceColumns =
    "workspace_id, name, canonical_root, repo_kind, repo_remote, default_branch, repo_fingerprint, "
    "stack_tags_json, instruction_refs_json, created_at, last_seen_at, schema_version, repo_fingerprint_version";

// Text that does not parse as a list of strings gives an empty list, so a damaged column does not
// hide the whole workspace.
std::vector<std::string> string_list(const std::string& json) {
  Result<std::vector<std::string>> list = read_json_text<std::vector<std::string>>(json);
  return list ? std::move(*list) : std::vector<std::string>{};
}

// `roots` none: the root was validated by the caller.
DbResult<WorkspaceRecord> map_row(const SqliteRow& row, const std::vector<std::string>* roots) {
  // TRY_DB returns at the first column that cannot be read, so no half-filled record leaves this
  // function. The optional readers are used for the columns that may be NULL.
  WorkspaceRecord record;
  record.workspace_id = TRY_DB(row.text(0));
  record.name = TRY_DB(row.text(1));
  record.canonical_root = TRY_DB(row.text(2));
  record.repo_kind = TRY_DB(row.text(3));
  record.repo_remote = TRY_DB(row.optional_text(4));
  record.default_branch = TRY_DB(row.optional_text(5));
  record.repo_fingerprint = TRY_DB(row.optional_text(6));
  record.stack_tags = string_list(TRY_DB(row.text(7)));
  record.instruction_refs = string_list(TRY_DB(row.text(8)));
  record.created_at = TRY_DB(row.text(9));
  record.last_seen_at = TRY_DB(row.text(10));
  record.schema_version = TRY_DB(row.uint32(11));
  record.repo_fingerprint_version = TRY_DB(row.optional_int64(12));
  // Without roots the test short-circuits to true and the disk is not touched. An empty list of
  // roots is different: validation then fails and the result is false.
  record.is_accessible = roots == nullptr || validate_workspace_path(record.canonical_root, *roots).has_value();
  return record;
}

// `condition` becomes part of the SQL, so it must be fixed text; the caller's value goes in only
// as the bound ?1. No matching row gives an empty optional, not an error.
DbResult<std::optional<WorkspaceRecord>> find_one(SqliteConnection& connection, std::string_view condition,
                                                  std::string_view parameter,
                                                  const std::vector<std::string>* roots) {
  return query_optional_row(connection, select_workspaces_sql(condition), {SqlValue(parameter)},
                            [&](const SqliteRow& row) { return map_row(row, roots); });
}

}  // namespace

// `rest` follows the table name after a space, as in "... FROM workspaces WHERE workspace_id =
// ?1". It is appended unescaped, so values belong in bound parameters.
std::string select_workspaces_sql(std::string_view rest) {
  std::string sql = "SELECT ";
  sql += kWorkspaceColumns;
  sql += " FROM workspaces ";
  sql += rest;
  return sql;
}

DbResult<WorkspaceRecord> map_workspace_row(const SqliteRow& row, const std::vector<std::string>& roots) {
  return map_row(row, &roots);
}

DbResult<WorkspaceRecord> map_unchecked_workspace_row(const SqliteRow& row) {
  WorkspaceRecord record = TRY_DB(map_row(row, nullptr));
  // map_row reports true when it gets no roots, which would claim a check that was not made here.
  record.is_accessible = false;
  return record;
}

DbResult<std::optional<WorkspaceRecord>> query_workspace_by_id_or_root(SqliteConnection& connection,
                                                                       std::string_view text,
                                                                       const std::vector<std::string>& roots) {
  // Both places use ?1, so the single bound value is compared with the id and with the root.
  return find_one(connection, "WHERE workspace_id = ?1 OR canonical_root = ?1", text, &roots);
}

DbResult<std::optional<WorkspaceRecord>> query_workspace_by_canonical_root(SqliteConnection& connection,
                                                                           std::string_view canonical_root,
                                                                           const std::vector<std::string>& roots) {
  return find_one(connection, "WHERE canonical_root = ?1", canonical_root, &roots);
}

DbResult<std::optional<WorkspaceRecord>> query_workspace_for_registration(SqliteConnection& connection,
                                                                          std::string_view canonical_root) {
  // The registration has validated this folder before the lookup, so no roots are passed and
  // is_accessible comes back true.
  return find_one(connection, "WHERE canonical_root = ?1", canonical_root, nullptr);
}

// The caller must have validated the root already, since the record is marked accessible without a
// look at the disk.
DbResult<std::optional<WorkspaceRecord>> query_validated_workspace_by_id(SqliteConnection& connection,
                                                                         std::string_view workspace_id) {
  return find_one(connection, "WHERE workspace_id = ?1", workspace_id, nullptr);
}

// Writes the form that string_list reads back; an empty list is stored as an empty array.
std::string string_list_json(const std::vector<std::string>& values) {
  return to_json_text(convert_string_list_to_json_array(values));
}

}  // namespace tessarune
