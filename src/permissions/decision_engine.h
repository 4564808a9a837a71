#pragma once
// The judge of every tool call: allowed, denied with a message, or put to the user
// as a registered approval request. It combines the per-tool policy, the boundary of
// the call's trust scope, operation and session grants, and the workspace's trust
// mode, and records each verdict as a TrustDecision in the call's decision sink.
// It never fails: every problem becomes a denial.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "permissions/approval_registry.h"
#include "permissions/permission_decision.h"
#include "records/approval_request.h"
#include "records/capability.h"
#include "records/grant_scope.h"
#include "records/permission_config.h"
#include "records/session_grant.h"

namespace tessarune {

// One tool call as the engine judges it. The policy and the grants are copies the
// caller took just before the decision.
struct ToolPermissionQuery {
  PermissionConfig config;
  std::vector<SessionGrant> session_grants;
  Capability capability = Capability::get_device_info;
  // The path the action works on; absent for actions without one.
  std::optional<std::filesystem::path> target_path;
  // What an allow_session answer would grant.
  GrantScope grant_scope;
  std::string request_id;
  std::string requester_login;
  // Shown with an approval request.
  ApprovalDetails details;
  // run_command only: the command text (the request's target when there is no
  // path) and the risk class of its command line.
  std::optional<std::string> command;
  RiskClass command_risk = RiskClass::unknown;
};

// In order, the first step that decides ends it: the policy deny; the scope
// boundary; the policy allow; an operation grant; a session grant (never for
// run_command); the trust mode; otherwise an approval request is registered.
// Every allowing path ends with the operation's lifecycle check.
PermissionDecision evaluate_tool_permission(ApprovalRegistry& registry, const ToolPermissionQuery& query);

}  // namespace tessarune
