/*
 * Runs retention reads, writes and executions on the harness connection, in one of three ways.
 * Operations that take an id or a path pass a lambda to with_resolved_workspace, which hands it
 * the connection and the resolved workspace record. The lookup of a single run has to learn its
 * workspace from the run itself, so it goes to the database twice. The archival check and the
 * execution skip resolution and hand on the workspace id they were given. No state is kept between
 * calls, and the inner call's Result becomes the wrapper's own.
 */
#include "harness/governance/governance_access.h"

#include "harness/governance/retention_queries.h"
#include "harness/resolved_workspace_lock.h"

namespace tessarune {

Result<GovernancePolicyRecord> with_db_get_retention_policy(const HarnessDb& db, std::string_view workspace_id_or_path,
                                                            const std::vector<std::string>& allowed_roots) {
  // The lambda captures nothing: the id it needs comes from the resolved record, so a root path
  // given by the caller never reaches the policy query.
  return with_resolved_workspace(db, workspace_id_or_path, allowed_roots, IdentityCheck::upgrade,
                                 [](SqliteConnection& connection, const WorkspaceRecord& workspace) {
                                   return get_retention_policy(connection, workspace.workspace_id);
                                 });
}

Result<GovernancePolicyRecord> with_db_set_retention_policy(const HarnessDb& db, std::string_view workspace_id_or_path,
                                                            const NewRetentionPolicy& change,
                                                            const std::vector<std::string>& allowed_roots) {
  // Capturing change by reference is enough, since the lambda's result is what this function
  // returns and it has therefore run before the caller's object can go away.
  return with_resolved_workspace(db, workspace_id_or_path, allowed_roots, IdentityCheck::upgrade,
                                 [&](SqliteConnection& connection, const WorkspaceRecord& workspace) {
                                   return set_retention_policy_in(connection, workspace.workspace_id, change);
                                 });
}

Result<RetentionPlan> with_db_plan_retention(const HarnessDb& db, std::string_view workspace_id_or_path,
                                             const RetentionPlanRequest& request,
                                             const std::vector<std::string>& allowed_roots) {
  return with_resolved_workspace(db, workspace_id_or_path, allowed_roots, IdentityCheck::upgrade,
                                 [&](SqliteConnection& connection, const WorkspaceRecord& workspace) {
                                   return plan_retention_in(connection, workspace.workspace_id, request);
                                 });
}

Result<std::optional<RetentionRunDetail>> with_db_get_retention_run(const HarnessDb& db, std::string_view run_id,
                                                                    const std::vector<std::string>& allowed_roots) {
  // Checked before the first query, so an unusable lock ends the call without touching the
  // database.
  TRY_STATUS(require_usable_harness_lock(db));
  // The caller names no workspace, so the run is read first, by its id alone, just to find out
  // which workspace has to be resolved.
  std::optional<RetentionRunRecord> run =
      TRY(with_harness_db(db, [&](SqliteConnection& connection) { return read_retention_run(connection, run_id); }));
  // An unknown id is a success holding an empty optional, not a failure, and it returns before
  // allowed_roots is consulted.
  if (!run) return std::nullopt;
  // Runs are never changed once stored, so the actions read after the resolution
  // belong to the run read before it.
  return with_resolved_workspace(
      db, run->workspace_id, allowed_roots, IdentityCheck::upgrade,
      [&](SqliteConnection& connection, const WorkspaceRecord&) -> Result<std::optional<RetentionRunDetail>> {
        // This empties the captured run, so nothing after it may read run again. The action query
        // below therefore uses run_id, the caller's own view, and not a field of the moved record.
        RetentionRunDetail detail{std::move(*run), {}};
        detail.actions = TRY(read_retention_run_actions(connection, run_id));
        return detail;
      });
}

Result<std::vector<RetentionRunRecord>> with_db_list_retention_runs(const HarnessDb& db,
                                                                    std::string_view workspace_id_or_path,
                                                                    std::optional<std::uint64_t> limit,
                                                                    const std::vector<std::string>& allowed_roots) {
  return with_resolved_workspace(db, workspace_id_or_path, allowed_roots, IdentityCheck::upgrade,
                                 [&](SqliteConnection& connection, const WorkspaceRecord& workspace) {
                                   // An absent limit is passed on as absent; no default is chosen
                                   // here. The execution list further down takes a plain number,
                                   // so there the caller has to pick one.
                                   return list_retention_runs_in(connection, workspace.workspace_id, limit);
                                 });
}

Result<RetentionExecutionDetail> with_db_get_retention_execution(const HarnessDb& db,
                                                                 std::string_view workspace_id_or_path,
                                                                 std::string_view execution_id,
                                                                 const std::vector<std::string>& allowed_roots) {
  return with_resolved_workspace(db, workspace_id_or_path, allowed_roots, IdentityCheck::upgrade,
                                 [&](SqliteConnection& connection, const WorkspaceRecord& workspace) {
                                   // The execution is looked up under the resolved workspace id as
                                   // well as its own id, unlike a run, which is found by its id
                                   // alone.
                                   return get_retention_execution_in(connection, workspace.workspace_id, execution_id);
                                 });
}

Result<std::vector<RetentionExecutionRecord>> with_db_list_retention_executions(
    const HarnessDb& db, std::string_view workspace_id_or_path, std::uint64_t limit,
    const std::vector<std::string>& allowed_roots) {
  return with_resolved_workspace(db, workspace_id_or_path, allowed_roots, IdentityCheck::upgrade,
                                 [&](SqliteConnection& connection, const WorkspaceRecord& workspace) {
                                   return list_retention_executions_in(connection, workspace.workspace_id, limit);
                                 });
}

Result<bool> with_db_check_plan_memory_archival(const HarnessDb& db, std::string_view workspace_id,
                                                std::string_view plan_run_id) {
  // The id is used as it stands: a root path passed here would not be translated into a workspace
  // id.
  return with_harness_db(db, [&](SqliteConnection& connection) {
    return check_plan_memory_archival(connection, workspace_id, plan_run_id);
  });
}

Result<RetentionExecutionRecord> with_db_execute_retention(const HarnessDb& db, std::string_view workspace_id,
                                                           const RetentionExecutionRequest& request,
                                                           const std::vector<std::string>& allowed_roots) {
  return with_harness_db(db, [&](SqliteConnection& connection) {
    // Here allowed_roots travels into the operation itself, where the other wrappers that take it
    // spend it on resolution before their operation starts.
    return execute_retention(connection, workspace_id, request, allowed_roots);
  });
}

}  // namespace tessarune
