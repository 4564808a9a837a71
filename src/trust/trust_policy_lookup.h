#pragma once
// The trust scope a request runs in: its workspace's stored trust policy with the
// authority that the policy's sandbox scope opens, and the fail-closed scope used
// when that cannot be resolved.

#include <optional>
#include <string>
#include <vector>

#include "harness/db_open.h"
#include "records/result.h"
#include "records/workspace_records.h"
#include "trust/request_workspace_context.h"
#include "trust/trust_scope.h"

namespace tessarune {

// None when the request has no workspace; the workspace's TrustScope; or an error:
// "TRUST_POLICY_STORAGE_UNAVAILABLE: Harness storage is unavailable", the policy
// load's error, or the authority's SCOPE_CONFIG_INVALID text. `harness` is the
// harness database or the text of its failed opening.
Result<std::optional<TrustScope>> resolve_trust_policy(const Result<HarnessDb>& harness,
                                                       const RequestWorkspaceContext& context,
                                                       const std::vector<std::string>& allowed_roots);

// The scope of a request whose workspace's policy could not be resolved: guarded
// and confined to that workspace's own root (a scope that admits no path when even
// the root cannot be resolved), never the wider reach of every Allowed Root. None
// when the request names no workspace.
std::optional<TrustScope> fail_closed_trust_scope(const RequestWorkspaceContext& context);

struct RequestTrust {
  // Installed around the request's tool call; none for a request without a workspace.
  std::optional<TrustScope> scope;
  // When the policy could not be resolved: the text of the "error" activity to
  // report, "TRUST_POLICY_FAIL_CLOSED: <error>; using Guarded behavior".
  std::optional<std::string> fail_closed_activity;
};

// resolve_trust_policy, falling back to fail_closed_trust_scope on an error.
RequestTrust resolve_request_trust(const Result<HarnessDb>& harness, const RequestWorkspaceContext& context,
                                   const std::vector<std::string>& allowed_roots);

// The page's list of workspace trust policies: one view per listed workspace, in
// order; the first error ends it and no partial list is returned.
Result<std::vector<WorkspaceTrustPolicyEntry>> list_workspace_trust_views(
    const HarnessDb& db, const std::vector<WorkspaceRecord>& workspaces);

}  // namespace tessarune
