/*
 * Gathers a workspace's identity, trust mode, sandbox scope and three action policies into one
 * value, turning each enum into its text on the way.
 */
#include "mutation/workspace_authority.h"

#include <utility>

namespace tessarune {

WorkspaceAuthority build_workspace_authority(std::string workspace_id, std::string workspace_name, TrustMode mode,
                                             SandboxScope sandbox_scope, const PermissionConfig& permissions) {
  auto policy_text = [&](Capability capability) {
    return std::string(permission_policy_text(permissions.policy(capability)));
  };
  WorkspaceAuthority authority;
  authority.workspace_id = std::move(workspace_id);
  authority.workspace_name = std::move(workspace_name);
  authority.trust_mode = std::string(trust_mode_text(mode));
  authority.sandbox_scope = std::string(sandbox_scope_text(sandbox_scope));
  // Filled by position, so the order here must follow the order of the fields in the permissions
  // type.
  authority.permissions = {policy_text(Capability::create_file), policy_text(Capability::create_directory),
                           policy_text(Capability::run_command)};
  // Fixed whatever the trust mode and policies are; no argument can turn it on.
  authority.remote_mutation_allowed = false;
  return authority;
}

}  // namespace tessarune
