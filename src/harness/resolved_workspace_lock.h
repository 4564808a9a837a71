#pragma once
// The road of the harness wrappers whose operation works inside one workspace: a
// poisoned lock is reported before anything else; the workspace is resolved with its
// repository read outside the lock (resolve_workspace_outside_lock); then the
// operation runs under the lock with the resolved record, so every later query and
// insert uses the resolved workspace id, whether the caller named an id or a root
// path.

#include <string_view>
#include <type_traits>
#include <vector>

#include "harness/db_lock.h"
#include "harness/workspace/workspace_access.h"

namespace tessarune {

template <class Operation>
auto with_resolved_workspace(const HarnessDb& db, std::string_view workspace_id_or_path,
                             const std::vector<std::string>& allowed_roots, IdentityCheck check, Operation&& operation)
    -> std::invoke_result_t<Operation, SqliteConnection&, const WorkspaceRecord&> {
  TRY_STATUS(require_usable_harness_lock(db));
  const ResolvedWorkspace resolved = TRY(resolve_workspace_outside_lock(db, workspace_id_or_path, allowed_roots, check));
  return with_harness_db(db, [&](SqliteConnection& connection) { return operation(connection, resolved.workspace); });
}

}  // namespace tessarune
