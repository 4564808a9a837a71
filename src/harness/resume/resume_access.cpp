/*
 * Splits a resume request into repository work done without the database lock and a report made
 * under it, handing the resolved record and captured state from one to the other.
 */
#include "harness/resume/resume_access.h"

#include "harness/db_lock.h"
#include "harness/workspace/workspace_access.h"

namespace tessarune {

Result<WorkspaceResumeReport> with_db_resume_workspace(const HarnessDb& db, const ResumeWorkspaceRequest& request,
                                                       const std::vector<std::string>& allowed_roots) {
  // Only the refusal of 0 matters here, before any repository is read; the limit itself is worked
  // out again in resume_workspace_state_in.
  TRY_STATUS(effective_resume_delta_limit(request.delta_limit));
  const ResolvedWorkspace resolved =
      TRY(resolve_workspace_outside_lock(db, request.workspace_id, allowed_roots, IdentityCheck::read_only));
  return with_harness_db_journal_health(db, [&](SqliteConnection& connection, bool journal_degraded) {
    return resume_workspace_state_in(connection, resolved.workspace, resolved.dev_state, request, allowed_roots,
                                     journal_degraded);
  });
}

}  // namespace tessarune
