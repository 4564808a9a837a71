/*
 * Resolves, refreshes and lists registered workspaces on a connection that the caller has locked.
 * A resolution looks up the row, validates its root, captures the repository state and compares
 * that state with the stored identity; resolve_in_one_hold does this in one go. Callers that want
 * the capture outside the lock run find_accessible_workspace, capture, and then
 * confirm_workspace_identity under a second hold. Both routes end in check_identity, where the
 * IdentityCheck value decides whether a legacy fingerprint may be rewritten.
 */
#include "harness/workspace/workspace_registry.h"

#include <utility>

#include "harness/row_queries.h"
#include "harness/unix_time_text.h"
#include "harness/workspace/repo_fingerprint.h"
#include "harness/workspace/repo_identity_check.h"
#include "harness/workspace/workspace_path.h"
#include "harness/workspace/workspace_rows.h"
#include "platform/canonical_path.h"

namespace tessarune {
namespace {

Failure not_in_registry(std::string_view argument) {
  return fail("WORKSPACE_NOT_FOUND", "Workspace '" + std::string(argument) + "' not found in registry");
}

// Used for the first lookup and for the second reading in confirm_workspace_identity, so both
// report the reference the caller gave.
Failure query_failure(std::string_view argument, const DbError& error) {
  return db_failure("DB_ERROR: Failed to query workspace '" + std::string(argument) + "': ", error);
}

// Tries the argument as it stands before resolving it as a path. A stored root whose folder is
// gone is therefore still found, and its caller can report it as not accessible instead of not
// registered.
DbResult<std::optional<WorkspaceRecord>> look_up_workspace(SqliteConnection& connection, std::string_view id_or_path,
                                                           const std::vector<std::string>& roots) {
  auto by_text = TRY_DB(query_workspace_by_id_or_root(connection, id_or_path, roots));
  if (by_text) return by_text;
  Result<std::filesystem::path> canonical = canonicalize_path(std::filesystem::path(id_or_path));
  // An unknown id usually names no existing path either, so a failed resolution means "no such
  // workspace", not an error.
  if (!canonical) return std::nullopt;
  return query_workspace_by_canonical_root(connection, path_display_text(*canonical), roots);
}

// The record is passed by reference because the upgrading check may bring a legacy fingerprint up
// to date; the read-only branch is given no connection and so cannot write.
Result<void> check_identity(SqliteConnection& connection, WorkspaceRecord& record, const CapturedDevState& captured,
                            IdentityCheck check) {
  const KnownRootCommit root_commit(captured.root_commit);
  if (check == IdentityCheck::read_only) return check_repo_identity(record, captured.dev_state.git, root_commit);
  return check_and_upgrade_repo_identity(connection, record, captured.dev_state.git, root_commit);
}

// Performs the whole resolution on the given connection, the capture included. `captured_out` is
// filled only after the identity check has passed, so on failure the caller's state stays
// untouched.
Result<WorkspaceRecord> resolve_in_one_hold(SqliteConnection& connection, std::string_view id_or_path,
                                            const std::vector<std::string>& roots, IdentityCheck check,
                                            CapturedDevState* captured_out = nullptr) {
  WorkspaceRecord record = TRY(find_accessible_workspace(connection, id_or_path, roots));
  CapturedDevState captured = capture_dev_state_with_root_commit(record.canonical_root);
  TRY_STATUS(check_identity(connection, record, captured, check));
  if (captured_out != nullptr) *captured_out = std::move(captured);
  return record;
}

// Shared by both listings, which differ only in how `map_row` treats is_accessible. The order
// comes from the query, and rows are added in the sequence they are stepped.
template <class MapRow>
Result<std::vector<WorkspaceRecord>> list_mapped_workspaces(SqliteConnection& connection, const MapRow& map_row) {
  DbResult<SqliteStatement> statement = connection.prepare(select_workspaces_sql("ORDER BY last_seen_at DESC"));
  if (!statement) return db_failure("DB_ERROR: Failed to prepare list query: ", statement.error());
  std::vector<WorkspaceRecord> workspaces;
  // `first` separates a query that never worked from one that broke off: an error on the first
  // step is returned, while an error after five rows ends the list with what those five gave.
  for (bool first = true;; first = false) {
    DbResult<bool> stepped = statement->step();
    if (!stepped) {
      if (first) return db_failure("DB_ERROR: Failed to map workspaces: ", stepped.error());
      break;
    }
    if (!*stepped) break;
    // The row is mapped before the next step, because stepping a statement replaces its current
    // row. A mapping error drops this row alone.
    if (DbResult<WorkspaceRecord> record = map_row(statement->row())) workspaces.push_back(std::move(*record));
  }
  return workspaces;
}

}  // namespace

// A database error, a missing row and a root that no longer validates give three different
// failures, tested in that order.
Result<WorkspaceRecord> find_accessible_workspace(SqliteConnection& connection, std::string_view id_or_path,
                                                  const std::vector<std::string>& roots) {
  DbResult<std::optional<WorkspaceRecord>> found = look_up_workspace(connection, id_or_path, roots);
  if (!found) return query_failure(id_or_path, found.error());
  if (!*found) return not_in_registry(id_or_path);
  // The lookup has already run this validation for is_accessible but kept only yes or no; running
  // it again gives the reason for the error text.
  Result<std::filesystem::path> valid = validate_workspace_path((*found)->canonical_root, roots);
  // The inner error keeps its own code, as in "WORKSPACE_NOT_ACCESSIBLE: PATH_NOT_FOUND: ...".
  if (!valid) return fail("WORKSPACE_NOT_ACCESSIBLE: " + valid.error());
  return std::move(**found);
}

// `found` comes from an earlier hold of the lock and may be out of date. An upgrade can write, so
// it starts from the current row; a read-only check compares with the copy it was given and runs
// no query.
Result<WorkspaceRecord> confirm_workspace_identity(SqliteConnection& connection, std::string_view argument,
                                                   const WorkspaceRecord& found, const CapturedDevState& captured,
                                                   IdentityCheck check) {
  WorkspaceRecord record = found;
  if (check == IdentityCheck::upgrade) {
    DbResult<std::optional<WorkspaceRecord>> current = query_validated_workspace_by_id(connection, found.workspace_id);
    if (!current) return query_failure(argument, current.error());
    // The row can have disappeared between the two holds, which is reported like an unknown
    // workspace.
    if (!*current) return not_in_registry(argument);
    record = std::move(**current);
  }
  TRY_STATUS(check_identity(connection, record, captured, check));
  return record;
}

// Computes the new values first, writes them, and changes the caller's record last. The name is
// not part of the statement.
Result<void> store_workspace_refresh(SqliteConnection& connection, WorkspaceRecord& workspace,
                                     const DevState& dev_state) {
  const GitState& live = dev_state.git;
  const std::string now = current_unix_seconds_text();
  const std::string stack_tags = string_list_json(dev_state.stack_tags);
  const std::string instruction_refs = string_list_json(dev_state.instruction_refs);
  const std::string repo_kind = live.is_repo ? "git" : "none";
  // A default branch or fingerprint that the capture lacks keeps its stored value, so "main"
  // survives a capture that finds no default branch. The remote has no such fallback: a capture
  // without one clears it.
  const std::optional<std::string> default_branch = live.default_branch ? live.default_branch : workspace.default_branch;
  const std::optional<std::string> fingerprint = live.repo_fingerprint ? live.repo_fingerprint : workspace.repo_fingerprint;
  DbResult<std::int64_t> updated = connection.execute(
      "UPDATE workspaces SET repo_kind = ?1, repo_remote = ?2, default_branch = ?3, repo_fingerprint = ?4, "
      "repo_fingerprint_version = 3, stack_tags_json = ?5, instruction_refs_json = ?6, last_seen_at = ?7 "
      "WHERE workspace_id = ?8",
      {repo_kind, live.remote, default_branch, fingerprint, stack_tags, instruction_refs, now,
       workspace.workspace_id});
  if (!updated) return db_failure("DB_ERROR: Failed to update workspace on refresh: ", updated.error());
  // Reached only after the write succeeded, so a failed update leaves the record as it was.
  workspace.repo_kind = repo_kind;
  workspace.repo_remote = live.remote;
  workspace.default_branch = default_branch;
  workspace.repo_fingerprint = fingerprint;
  workspace.repo_fingerprint_version = kRepoFingerprintVersion;
  workspace.stack_tags = dev_state.stack_tags;
  workspace.instruction_refs = dev_state.instruction_refs;
  workspace.last_seen_at = now;
  return {};
}

Result<WorkspaceInspection> refresh_workspace(SqliteConnection& connection, std::string_view id_or_path,
                                              const std::vector<std::string>& roots, bool refresh) {
  // The state whose identity was checked is the state that is stored and shown.
  CapturedDevState captured;
  WorkspaceRecord record = TRY(resolve_in_one_hold(connection, id_or_path, roots, IdentityCheck::upgrade, &captured));
  // Without `refresh` last_seen_at does not move; the one write still possible is the fingerprint
  // upgrade during resolution.
  if (refresh) TRY_STATUS(store_workspace_refresh(connection, record, captured.dev_state));
  return WorkspaceInspection{std::move(record), std::move(captured.dev_state)};
}

Result<std::vector<WorkspaceRecord>> list_workspaces(SqliteConnection& connection,
                                                     const std::vector<std::string>& roots) {
  // Each row's root is validated on disk while the caller's connection is in use, so the cost
  // grows with the number of workspaces.
  return list_mapped_workspaces(connection, [&](const SqliteRow& row) { return map_workspace_row(row, roots); });
}

Result<std::vector<WorkspaceRecord>> list_workspace_rows(SqliteConnection& connection) {
  return list_mapped_workspaces(connection, map_unchecked_workspace_row);
}

Result<WorkspaceRecord> resolve_workspace(SqliteConnection& connection, std::string_view id_or_path,
                                          const std::vector<std::string>& roots) {
  return resolve_in_one_hold(connection, id_or_path, roots, IdentityCheck::upgrade);
}

Result<WorkspaceRecord> resolve_workspace_read_only(SqliteConnection& connection, std::string_view id_or_path,
                                                    const std::vector<std::string>& roots) {
  return resolve_in_one_hold(connection, id_or_path, roots, IdentityCheck::read_only);
}

// Reads one column instead of the whole record and leaves the repository identity unchecked, which
// keeps it cheap for callers that need just the folder.
Result<std::filesystem::path> resolve_workspace_root(SqliteConnection& connection, std::string_view workspace_id,
                                                     const std::vector<std::string>& roots) {
  DbResult<std::string> root = query_workspace_canonical_root(connection, workspace_id);
  // A missing row arrives here as an error kind, not as an empty optional, so it must be picked
  // out before the general database failure.
  if (!root && root.error().kind == DbErrorKind::no_rows)
    return fail("WORKSPACE_NOT_FOUND", "Workspace '" + std::string(workspace_id) + "' not found");
  if (!root) return db_failure("DB_ERROR: Failed to query workspace canonical_root: ", root.error());
  // Validation errors pass through unchanged, without the WORKSPACE_NOT_ACCESSIBLE prefix that
  // find_accessible_workspace adds.
  return validate_workspace_path(*root, roots);
}

}  // namespace tessarune
