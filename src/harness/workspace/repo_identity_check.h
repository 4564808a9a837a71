#pragma once
// Whether a registered workspace's folder still holds the repository it was
// registered with: the stored fingerprint against the one just captured. Stored
// fingerprints of earlier releases (versions 1 and 2) are recomputed from the live
// repository to recognise them; the writing check then stores the live version-3
// fingerprint in their place.

#include <optional>
#include <string>

#include "harness/sqlite_connection.h"
#include "records/repository_state.h"
#include "records/result.h"
#include "records/workspace_records.h"

namespace tessarune {

// The root commit of the live repository, when the caller already knows it from the
// capture of `live`; otherwise the legacy rules walk the history themselves.
using KnownRootCommit = std::optional<std::optional<std::string>>;

// Writes nothing. Fails with "REPO_IDENTITY_CHANGED: Repository at '<canonical_root>'
// does not match registered repository fingerprint".
Result<void> check_repo_identity(const WorkspaceRecord& workspace, const GitState& live,
                                 const KnownRootCommit& root_commit = std::nullopt);

// The same, except that a legacy match counts only with a live fingerprint, which is
// then stored as version 3 in the row (a statement of its own) and in `workspace`.
// A failed store: "DB_ERROR: Failed to persist repository identity migration: ...".
Result<void> check_and_upgrade_repo_identity(SqliteConnection& connection, WorkspaceRecord& workspace,
                                             const GitState& live,
                                             const KnownRootCommit& root_commit = std::nullopt);

}  // namespace tessarune
