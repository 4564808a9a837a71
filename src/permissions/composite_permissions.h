#pragma once
// The evaluators of the composite actions resume_workspace, build_context,
// plan_retention and the two stages of execute_retention. Each also honours the
// policies of its constituents: a denied constituent denies the call, an asked one
// makes the call ask (unless the trust mode or a session grant allows it). They
// answer like the decision engine, record no decision of their own, and register
// requests without any optional detail.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "permissions/approval_registry.h"
#include "permissions/grant_target.h"
#include "permissions/permission_decision.h"
#include "records/context_bundle_records.h"
#include "records/permission_config.h"
#include "records/session_grant.h"

namespace tessarune {

struct CompositePermissionQuery {
  PermissionConfig config;
  std::vector<SessionGrant> session_grants;
  std::optional<std::filesystem::path> target_path;
  GrantScope grant_scope;
  std::string request_id;
  std::string requester_login;
};

PermissionDecision evaluate_resume_workspace_permission(ApprovalRegistry& registry,
                                                        const CompositePermissionQuery& query);
PermissionDecision evaluate_build_context_permission(
    ApprovalRegistry& registry, const CompositePermissionQuery& query,
    const std::optional<std::vector<ContextSectionKind>>& include_sections);
PermissionDecision evaluate_plan_retention_permission(ApprovalRegistry& registry,
                                                      const CompositePermissionQuery& query);
PermissionDecision evaluate_execute_retention_stage_a_permission(ApprovalRegistry& registry,
                                                                 const CompositePermissionQuery& query);
PermissionDecision evaluate_execute_retention_stage_b_permission(ApprovalRegistry& registry,
                                                                 const CompositePermissionQuery& query,
                                                                 bool archives_memories);

// Whether a session grant allows a call of the composite action: same capability;
// a device grant always, a filesystem_root or directory grant for a target under
// its path, an exact_path grant never, and without a target only a device grant;
// for build_context, plan_retention and execute_retention also the grant's
// approved constituents (when it lists any) must hold every asked constituent.
bool composite_session_grant_covers(const SessionGrant& grant, Capability composite, const GrantTarget& target,
                                    const std::vector<Capability>& asked_constituents);

}  // namespace tessarune
