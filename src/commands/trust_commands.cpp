// The per-workspace trust policies as the page sets and lists them.

#include <filesystem>

#include "commands/page_commands.h"
#include "harness/workspace/workspace_access.h"
#include "trust/trust_policy_lookup.h"
#include "trust/trust_policy_store.h"

namespace tessarune {

Result<WorkspaceTrustPolicyEntry> set_workspace_trust_policy(const AppState& state, std::string_view workspace_id,
                                                             TrustMode mode, SandboxScope sandbox_scope) {
  HarnessDb db = TRY(harness_db_handle(state));
  AppConfig config = current_config(state);
  WorkspaceRecord workspace = TRY(with_db_resolve_workspace(db, workspace_id, config.allowed_roots));
  // Under the resolved id: the argument may name the workspace by its folder.
  TRY_STATUS(save_workspace_trust_policy(db, workspace.workspace_id, mode, sandbox_scope));
  return build_workspace_trust_view(db, workspace.workspace_id, workspace.name,
                                    std::filesystem::path(workspace.canonical_root));
}

Result<std::vector<WorkspaceTrustPolicyEntry>> list_workspace_trust_policies(const AppState& state) {
  HarnessDb db = TRY(harness_db_handle(state));
  AppConfig config = current_config(state);
  std::vector<WorkspaceRecord> workspaces = TRY(with_db_list_workspaces(db, config.allowed_roots));
  return list_workspace_trust_views(db, workspaces);
}

}  // namespace tessarune
