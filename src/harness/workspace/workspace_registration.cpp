// Registering a folder as a workspace, or registering it again.

#include <system_error>
#include <utility>

#include "harness/unix_time_text.h"
#include "harness/workspace/repo_fingerprint.h"
#include "harness/workspace/repo_identity_check.h"
#include "harness/workspace/workspace_path.h"
#include "harness/workspace/workspace_registry.h"
#include "harness/workspace/workspace_rows.h"
#include "mutation/protected_locations.h"
#include "platform/canonical_path.h"
#include "platform/uuid.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

// The description that every registration stores from the state it captured.
void describe_from_capture(WorkspaceRecord& record, const PreparedRegistration& prepared) {
  // The fields are copied as captured, absent values included: a capture without a remote clears
  // the remote that a re-registered record held.
  const DevState& state = prepared.captured.dev_state;
  record.repo_kind = state.git.is_repo ? "git" : "none";
  record.repo_remote = state.git.remote;
  record.repo_fingerprint = state.git.repo_fingerprint;
  // Both statements below write the version as the literal 3, so this constant must stay equal to
  // it, or the returned record would differ from its row.
  record.repo_fingerprint_version = kRepoFingerprintVersion;
  record.stack_tags = state.stack_tags;
  record.instruction_refs = state.instruction_refs;
  record.last_seen_at = prepared.now;
  // The preparation has already resolved the folder and found it inside a root, so it is not
  // checked again.
  record.is_accessible = true;
}

// Fills the record first and binds the statement from it, so the caller gets what was stored
// without reading the row back. If no id can be generated, TRY returns before the database is
// touched.
Result<WorkspaceRecord> insert_workspace(SqliteConnection& connection, const PreparedRegistration& prepared) {
  const GitState& live = prepared.captured.dev_state.git;
  WorkspaceRecord record;
  record.workspace_id = "ws_" + TRY(random_uuid_v4_hex());
  // Only an absent name takes the default, so /home/me/app becomes "app"; an empty name that was
  // given is stored as it is.
  record.name = prepared.name ? *prepared.name : default_workspace_name(prepared.canonical_root);
  record.canonical_root = prepared.canonical_root;
  // A new workspace takes the default branch, else the branch checked out.
  record.default_branch = live.default_branch ? live.default_branch : live.branch;
  record.created_at = prepared.now;
  // The statement writes this value as the literal 1, so the two have to change together.
  record.schema_version = 1;
  describe_from_capture(record, prepared);
  DbResult<std::int64_t> inserted = connection.execute(
      "INSERT INTO workspaces (workspace_id, name, canonical_root, repo_kind, repo_remote, default_branch, "
      "repo_fingerprint, repo_fingerprint_version, stack_tags_json, instruction_refs_json, created_at, last_seen_at, "
      "schema_version) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 3, ?8, ?9, ?10, ?11, 1)",
      {record.workspace_id, record.name, record.canonical_root, record.repo_kind, record.repo_remote,
       record.default_branch, record.repo_fingerprint, string_list_json(record.stack_tags),
       string_list_json(record.instruction_refs), record.created_at, record.last_seen_at});
  if (!inserted) return db_failure("DB_ERROR: Failed to insert workspace: ", inserted.error());
  return record;
}

// Works on its own copy of the stored row. The identity check must come before
// describe_from_capture, which replaces the stored fingerprint with the captured one and would
// leave nothing to compare. A failed check returns before the UPDATE.
Result<WorkspaceRecord> update_workspace(SqliteConnection& connection, WorkspaceRecord record,
                                         const PreparedRegistration& prepared) {
  const GitState& live = prepared.captured.dev_state.git;
  // A folder that now holds another repository is never registered over its old row.
  TRY_STATUS(check_and_upgrade_repo_identity(connection, record, live, KnownRootCommit(prepared.captured.root_commit)));
  // Registering again without a name keeps the stored one.
  if (prepared.name) record.name = *prepared.name;
  // Unlike an insertion, this does not fall back to the branch checked out: with "main" stored,
  // "fix" checked out and no default branch captured, the record keeps "main".
  if (live.default_branch) record.default_branch = live.default_branch;
  describe_from_capture(record, prepared);
  // The id, canonical root, creation time and schema version are not in the statement, so they
  // survive a new registration.
  DbResult<std::int64_t> updated = connection.execute(
      "UPDATE workspaces SET name = ?1, repo_kind = ?2, repo_remote = ?3, default_branch = ?4, repo_fingerprint = ?5, "
      "repo_fingerprint_version = 3, stack_tags_json = ?6, instruction_refs_json = ?7, last_seen_at = ?8 "
      "WHERE workspace_id = ?9",
      {record.name, record.repo_kind, record.repo_remote, record.default_branch, record.repo_fingerprint,
       string_list_json(record.stack_tags), string_list_json(record.instruction_refs), record.last_seen_at,
       record.workspace_id});
  if (!updated) return db_failure("DB_ERROR: Failed to update workspace: ", updated.error());
  return record;
}

}  // namespace

std::string default_workspace_name(const std::filesystem::path& canonical_path) {
  const std::string name = canonical_path.filename().native();
  // A file name on POSIX systems may hold bytes that are not UTF-8, so the second test covers a
  // real case.
  if (name.empty() || !is_valid_utf8(name)) return "workspace";
  return name;
}

// Needs no connection, so it can run before the database lock is taken. The repository is captured
// only after all path checks have passed, so a refused folder costs no history walk.
Result<PreparedRegistration> prepare_workspace_registration(std::string_view path,
                                                            const std::optional<std::string>& name,
                                                            const std::vector<std::string>& roots) {
  if (roots.empty()) return no_allowed_roots();
  Result<std::filesystem::path> canonical = canonicalize_path(std::filesystem::path(path));
  if (!canonical)
    return fail("PATH_NOT_FOUND", "Path '" + std::string(path) + "' cannot be resolved: " + canonical.error());
  const std::string canonical_text = path_display_text(*canonical);
  std::error_code error;
  // A failure to examine the folder sets the error code instead of throwing, and is reported as
  // not a directory.
  if (!std::filesystem::is_directory(*canonical, error))
    return fail("PATH_NOT_A_DIRECTORY", "Path '" + canonical_text + "' is not a directory");
  if (!lies_inside_a_root(*canonical, roots)) return outside_allowed_roots(canonical_text);
  // The product's own folders and gh's configuration are never a workspace, also
  // when an Allowed Root holds them.
  if (ProtectedLocations::of_current_user().covers(*canonical)) return fail(std::string(kProtectedPlaceRefusal));
  PreparedRegistration prepared;
  prepared.canonical_root = canonical_text;
  prepared.name = name;
  prepared.captured = capture_dev_state_with_root_commit(*canonical);
  // The time is taken once, so a new row gets the same created_at and last_seen_at.
  prepared.now = current_unix_seconds_text();
  return prepared;
}

// The canonical text decides between insert and update, so a folder reached through a link finds
// the row of its real path. The lookup and the write belong in one hold of the database lock;
// otherwise two registrations of a new folder could both find no row.
Result<WorkspaceRecord> store_workspace_registration(SqliteConnection& connection,
                                                     const PreparedRegistration& prepared) {
  DbResult<std::optional<WorkspaceRecord>> known = query_workspace_for_registration(connection, prepared.canonical_root);
  if (!known) return db_failure("DB_ERROR: Failed to query workspace: ", known.error());
  if (!*known) return insert_workspace(connection, prepared);
  // The outer dereference opens the result and the inner one the optional, both tested above.
  return update_workspace(connection, std::move(**known), prepared);
}

// Runs both steps on the caller's connection, so the repository is read while the caller holds the
// lock.
Result<WorkspaceRecord> register_workspace(SqliteConnection& connection, std::string_view path,
                                           const std::optional<std::string>& name,
                                           const std::vector<std::string>& roots) {
  PreparedRegistration prepared = TRY(prepare_workspace_registration(path, name, roots));
  return store_workspace_registration(connection, prepared);
}

}  // namespace tessarune
