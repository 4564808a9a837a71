/*
 * Resolves the workspace first, returning early if that fails, and then passes the resolved record
 * and development state into the build under the lock, so the bundle is given the state captured
 * before the build began.
 */
#include "harness/context_builder/context_access.h"

#include "harness/context_builder/context_assembly.h"
#include "harness/db_lock.h"
#include "harness/workspace/workspace_access.h"

namespace tessarune {

Result<ContextBundle> with_db_build_context(const HarnessDb& db, const BuildContextRequest& request,
                                            const std::vector<std::string>& allowed_roots) {
  const ResolvedWorkspace resolved =
      TRY(resolve_workspace_outside_lock(db, request.workspace_id, allowed_roots, IdentityCheck::read_only));
  return with_harness_db_journal_health(db, [&](SqliteConnection& connection, bool journal_degraded) {
    return build_context_bundle_in(connection, resolved.workspace, resolved.dev_state, request, allowed_roots,
                                   journal_degraded);
  });
}

}  // namespace tessarune
