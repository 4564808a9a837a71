/*
 * Turns a workspace context into the trust scope a request runs under: the policy is loaded first,
 * and the authority is built from its sandbox scope and root. When that fails,
 * resolve_request_trust pairs a warning with a fallback scope made from the context alone, without
 * the database.
 */
#include "trust/trust_policy_lookup.h"

#include <utility>

#include "trust/trust_policy_store.h"

namespace tessarune {

Result<std::optional<TrustScope>> resolve_trust_policy(const Result<HarnessDb>& harness,
                                                       const RequestWorkspaceContext& context,
                                                       const std::vector<std::string>& allowed_roots) {
  // Checked before the ids: a context flagged by the resolvers has none, and would otherwise pass
  // for a request without a workspace.
  if (context.storage_unavailable) return fail("TRUST_POLICY_STORAGE_UNAVAILABLE", "Harness storage is unavailable");
  if (!context.workspace_id || !context.workspace_root) return std::nullopt;
  // Comes after the ids, so a database that did not open is no error for a request without a
  // workspace.
  if (!harness) return fail(harness.error());
  TrustScope scope;
  scope.policy = TRY(load_workspace_trust_policy(*harness, *context.workspace_id, *context.workspace_root));
  scope.authority = TRY(build_authority_scope(scope.policy.sandbox_scope, scope.policy.canonical_root, allowed_roots));
  return scope;
}

std::optional<TrustScope> fail_closed_trust_scope(const RequestWorkspaceContext& context) {
  if (!context.workspace_id || !context.workspace_root) return std::nullopt;
  TrustScope scope;
  scope.policy = default_workspace_trust_policy(*context.workspace_id, *context.workspace_root);
  // No configured roots are passed, and the sandbox scope is fixed, whatever the stored policy
  // says.
  Result<AuthorityScope> authority = build_authority_scope(SandboxScope::workspace, scope.policy.canonical_root, {});
  if (authority) {
    scope.authority = std::move(*authority);
  } else {
    scope.authority.sandbox_scope = SandboxScope::workspace;  // no root: admits no path
    // Lets list_effective_roots still name the workspace's root while the authority holds none.
    scope.unresolved_workspace_root = scope.policy.canonical_root;
  }
  return scope;
}

RequestTrust resolve_request_trust(const Result<HarnessDb>& harness, const RequestWorkspaceContext& context,
                                   const std::vector<std::string>& allowed_roots) {
  Result<std::optional<TrustScope>> resolved = resolve_trust_policy(harness, context, allowed_roots);
  // No workspace is a success too: neither scope nor warning.
  if (resolved) return {std::move(*resolved), std::nullopt};
  return {fail_closed_trust_scope(context),
          "TRUST_POLICY_FAIL_CLOSED: " + resolved.error() + "; using Guarded behavior"};
}

// Keeps the order of `workspaces`; the first view that fails ends the whole list with its error.
Result<std::vector<WorkspaceTrustPolicyEntry>> list_workspace_trust_views(
    const HarnessDb& db, const std::vector<WorkspaceRecord>& workspaces) {
  std::vector<WorkspaceTrustPolicyEntry> entries;
  entries.reserve(workspaces.size());
  for (const WorkspaceRecord& workspace : workspaces)
    entries.push_back(
        TRY(build_workspace_trust_view(db, workspace.workspace_id, workspace.name, workspace.canonical_root)));
  return entries;
}

}  // namespace tessarune
