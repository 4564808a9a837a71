#pragma once
// The read-only view of a workspace's authority that get_workspace_authority
// answers: its trust mode and sandbox scope, and the policies of the three actions
// that change the workspace. The agent never gets remote mutation rights.

#include <string>

#include "records/permission_config.h"
#include "records/tool_results.h"
#include "records/trust_records.h"

namespace tessarune {

// `mode` and `sandbox_scope` are those of the workspace's stored trust policy;
// `permissions` the settings' per-tool policies. Cannot fail.
WorkspaceAuthority build_workspace_authority(std::string workspace_id, std::string workspace_name, TrustMode mode,
                                             SandboxScope sandbox_scope, const PermissionConfig& permissions);

}  // namespace tessarune
