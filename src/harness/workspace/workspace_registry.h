#pragma once
// The registered workspaces (table workspaces): registering a folder inside the
// Allowed Roots, inspecting one with an optional refresh of its stored description,
// listing them, and resolving an id or a path to its record, checking on the way
// that the folder is still the registered one: accessible, inside the roots, not
// replaced through a link, and holding the same repository.
//
// Each operation runs on a connection the caller holds under the database lock;
// `roots` are the effective Allowed Roots of the call (never read from the settings
// here). The with_db_ wrappers (workspace_access.h) take the lock themselves and
// keep the repository reads outside it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/sqlite_connection.h"
#include "harness/workspace/dev_state.h"
#include "records/result.h"
#include "records/workspace_records.h"

namespace tessarune {

// The final component of the path as text; "workspace" for a path without one (a
// file-system root) or one that is not valid UTF-8.
std::string default_workspace_name(const std::filesystem::path& canonical_path);

// Registers the folder, or re-registers the workspace of the same canonical root
// (after checking that it still holds the registered repository). Failures:
// "PATH_OUTSIDE_ALLOWED_ROOT: No Allowed Roots configured", "PATH_NOT_FOUND: Path
// '<path>' cannot be resolved: ...", "PATH_NOT_A_DIRECTORY: Path '<canonical>' is not
// a directory", "PATH_OUTSIDE_ALLOWED_ROOT: Workspace path '<canonical>' is outside
// configured Allowed Roots", "SENSITIVE_FILE_BLOCKED: Sensitive file type is blocked
// by policy" (the folder is, or lies inside, one of the product's own folders or
// gh's configuration), REPO_IDENTITY_CHANGED, "DB_ERROR: Failed to query
// workspace: ...", "DB_ERROR: Failed to insert workspace: ...", "DB_ERROR: Failed to
// update workspace: ...".
Result<WorkspaceRecord> register_workspace(SqliteConnection& connection, std::string_view path,
                                           const std::optional<std::string>& name,
                                           const std::vector<std::string>& roots);

// Resolves the workspace (as resolve_workspace) and captures its development
// state; with `refresh` the stored description is rewritten from that state
// ("DB_ERROR: Failed to update workspace on refresh: ..."). The name never changes.
Result<WorkspaceInspection> refresh_workspace(SqliteConnection& connection, std::string_view id_or_path,
                                              const std::vector<std::string>& roots, bool refresh);

// Every row, newest last_seen_at first, each with is_accessible. A row that cannot be
// mapped is left out; a failure while stepping ends the list with the rows read so
// far. Failures: "DB_ERROR: Failed to prepare list query: ...", "DB_ERROR: Failed to
// map workspaces: ...".
Result<std::vector<WorkspaceRecord>> list_workspaces(SqliteConnection& connection,
                                                     const std::vector<std::string>& roots);
// The same rows with is_accessible left false, their roots not looked at: for the
// callers that never consult it (the request's workspace resolution), so that no
// folder is resolved while the database lock is held.
Result<std::vector<WorkspaceRecord>> list_workspace_rows(SqliteConnection& connection);

// The workspace whose id or stored root equals `id_or_path`, else the one whose root
// equals the canonical form of `id_or_path` taken as a path; its root must still be
// valid and its folder must hold the registered repository (a legacy fingerprint
// that matches is rewritten as version 3). Failures: "WORKSPACE_NOT_FOUND: Workspace
// '<argument>' not found in registry", "DB_ERROR: Failed to query workspace
// '<argument>': ...", "WORKSPACE_NOT_ACCESSIBLE: <the validation's error>",
// REPO_IDENTITY_CHANGED, "DB_ERROR: Failed to persist repository identity migration: ...".
Result<WorkspaceRecord> resolve_workspace(SqliteConnection& connection, std::string_view id_or_path,
                                          const std::vector<std::string>& roots);
// The same without writing anything: a legacy fingerprint is only recognised.
Result<WorkspaceRecord> resolve_workspace_read_only(SqliteConnection& connection, std::string_view id_or_path,
                                                    const std::vector<std::string>& roots);

// The validated root folder of a workspace id (never a path), without reading the
// repository. Failures: "WORKSPACE_NOT_FOUND: Workspace '<id>' not found", "DB_ERROR:
// Failed to query workspace canonical_root: ...", validate_workspace_path's errors.
Result<std::filesystem::path> resolve_workspace_root(SqliteConnection& connection, std::string_view workspace_id,
                                                     const std::vector<std::string>& roots);

// --- the steps of the operations above, for callers that read the repository
// outside the database lock: the lookups and writes run on the locked connection,
// the capture between them without it ---

enum class IdentityCheck { upgrade, read_only };

// Resolution up to the validated root: lookup by id, stored root or canonical path.
Result<WorkspaceRecord> find_accessible_workspace(SqliteConnection& connection, std::string_view id_or_path,
                                                  const std::vector<std::string>& roots);
// The rest of a resolution for a workspace that find_accessible_workspace gave and a
// state captured since from its root: the row is read again (it may have been
// re-registered meanwhile) and the identity checked; `argument` is the caller's
// reference, for the error texts.
Result<WorkspaceRecord> confirm_workspace_identity(SqliteConnection& connection, std::string_view argument,
                                                   const WorkspaceRecord& found, const CapturedDevState& captured,
                                                   IdentityCheck check);
// Rewrites the stored description of a resolved workspace from `dev_state` and
// applies it to the record.
Result<void> store_workspace_refresh(SqliteConnection& connection, WorkspaceRecord& workspace,
                                     const DevState& dev_state);

// A registration's checks and capture, which need no database.
struct PreparedRegistration {
  std::string canonical_root;
  std::optional<std::string> name;
  CapturedDevState captured;
  std::string now;
};
Result<PreparedRegistration> prepare_workspace_registration(std::string_view path,
                                                            const std::optional<std::string>& name,
                                                            const std::vector<std::string>& roots);
Result<WorkspaceRecord> store_workspace_registration(SqliteConnection& connection,
                                                     const PreparedRegistration& prepared);

}  // namespace tessarune
