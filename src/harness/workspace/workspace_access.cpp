#include "harness/workspace/workspace_access.h"

#include <utility>

#include "harness/db_lock.h"
#include "harness/workspace/repo_identity_check.h"

namespace tessarune {
namespace {

struct FoundAndCaptured {
  WorkspaceRecord found;
  CapturedDevState captured;
};

// The lookup under the lock, then the capture of the root without it.
Result<FoundAndCaptured> find_and_capture(const HarnessDb& db, std::string_view id_or_path,
                                          const std::vector<std::string>& roots) {
  TRY_STATUS(require_usable_harness_lock(db));
  WorkspaceRecord found = TRY(with_harness_db(
      db, [&](SqliteConnection& connection) { return find_accessible_workspace(connection, id_or_path, roots); }));
  CapturedDevState captured = capture_dev_state_with_root_commit(found.canonical_root);
  return FoundAndCaptured{std::move(found), std::move(captured)};
}

}  // namespace

Result<ResolvedWorkspace> resolve_workspace_outside_lock(const HarnessDb& db, std::string_view id_or_path,
                                                         const std::vector<std::string>& roots,
                                                         IdentityCheck check) {
  FoundAndCaptured step = TRY(find_and_capture(db, id_or_path, roots));
  if (check == IdentityCheck::read_only) {
    // Writes nothing and reads no row: no second hold of the lock.
    TRY_STATUS(check_repo_identity(step.found, step.captured.dev_state.git, KnownRootCommit(step.captured.root_commit)));
    return ResolvedWorkspace{std::move(step.found), std::move(step.captured.dev_state)};
  }
  WorkspaceRecord record = TRY(with_harness_db(db, [&](SqliteConnection& connection) {
    return confirm_workspace_identity(connection, id_or_path, step.found, step.captured, check);
  }));
  return ResolvedWorkspace{std::move(record), std::move(step.captured.dev_state)};
}

Result<WorkspaceRecord> with_db_register_workspace(const HarnessDb& db, std::string_view path,
                                                   const std::optional<std::string>& name,
                                                   const std::vector<std::string>& roots) {
  TRY_STATUS(require_usable_harness_lock(db));
  PreparedRegistration prepared = TRY(prepare_workspace_registration(path, name, roots));
  return with_harness_db(
      db, [&](SqliteConnection& connection) { return store_workspace_registration(connection, prepared); });
}

Result<WorkspaceInspection> with_db_refresh_workspace(const HarnessDb& db, std::string_view id_or_path,
                                                      const std::vector<std::string>& roots, bool refresh) {
  FoundAndCaptured step = TRY(find_and_capture(db, id_or_path, roots));
  // The state whose identity was checked is the state that is stored and shown.
  return with_harness_db(db, [&](SqliteConnection& connection) -> Result<WorkspaceInspection> {
    WorkspaceRecord record = TRY(
        confirm_workspace_identity(connection, id_or_path, step.found, step.captured, IdentityCheck::upgrade));
    if (refresh) TRY_STATUS(store_workspace_refresh(connection, record, step.captured.dev_state));
    return WorkspaceInspection{std::move(record), step.captured.dev_state};
  });
}

Result<std::vector<WorkspaceRecord>> with_db_list_workspaces(const HarnessDb& db,
                                                             const std::vector<std::string>& roots) {
  return with_harness_db(db, [&](SqliteConnection& connection) { return list_workspaces(connection, roots); });
}

Result<std::vector<WorkspaceRecord>> with_db_list_workspace_rows(const HarnessDb& db) {
  return with_harness_read(db, [](SqliteConnection& connection) { return list_workspace_rows(connection); });
}

Result<WorkspaceRecord> with_db_resolve_workspace(const HarnessDb& db, std::string_view id_or_path,
                                                  const std::vector<std::string>& roots) {
  ResolvedWorkspace resolved = TRY(resolve_workspace_outside_lock(db, id_or_path, roots, IdentityCheck::upgrade));
  return std::move(resolved.workspace);
}

Result<WorkspaceRecord> with_db_resolve_workspace_read_only(const HarnessDb& db, std::string_view id_or_path,
                                                            const std::vector<std::string>& roots) {
  ResolvedWorkspace resolved = TRY(resolve_workspace_outside_lock(db, id_or_path, roots, IdentityCheck::read_only));
  return std::move(resolved.workspace);
}

Result<std::filesystem::path> with_db_resolve_workspace_root(const HarnessDb& db, std::string_view workspace_id,
                                                             const std::vector<std::string>& roots) {
  return with_harness_db(
      db, [&](SqliteConnection& connection) { return resolve_workspace_root(connection, workspace_id, roots); });
}

}  // namespace tessarune
