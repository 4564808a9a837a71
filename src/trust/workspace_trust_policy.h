#pragma once
// A workspace's trust policy: how much the decision engine may approve without
// asking (trust mode), how far a call's authority reaches (sandbox scope), and the
// credential policy. A workspace without a stored policy is guarded, workspace.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "records/result.h"
#include "records/trust_records.h"

namespace tessarune {

struct WorkspaceTrustPolicy {
  std::string workspace_id;
  std::filesystem::path canonical_root;  // given by the caller, not stored with the policy
  TrustMode mode = TrustMode::guarded;
  SandboxScope sandbox_scope = SandboxScope::workspace;
  CredentialPolicy credential_policy = CredentialPolicy::local_broker;

  bool operator==(const WorkspaceTrustPolicy&) const = default;
};

// The policy as a save returns it.
struct SavedWorkspaceTrustPolicy {
  std::string workspace_id;
  std::int64_t updated_at = 0;  // Unix milliseconds
  TrustMode mode = TrustMode::guarded;
  SandboxScope sandbox_scope = SandboxScope::workspace;

  bool operator==(const SavedWorkspaceTrustPolicy&) const = default;
};

// Guarded, workspace sandbox, local broker.
WorkspaceTrustPolicy default_workspace_trust_policy(std::string workspace_id, std::filesystem::path canonical_root);

// Exact, case-sensitive; "TRUST_POLICY_INVALID: Unknown trust mode '<text>'".
Result<TrustMode> parse_trust_mode(std::string_view text);
// "TRUST_POLICY_INVALID: Unknown sandbox scope '<text>'".
Result<SandboxScope> parse_sandbox_scope(std::string_view text);
// Only "local_broker"; "TRUST_POLICY_INVALID: Unknown credential policy '<text>'".
Result<CredentialPolicy> parse_credential_policy(std::string_view text);

}  // namespace tessarune
