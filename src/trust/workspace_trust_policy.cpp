/*
 * Builds the default policy and turns policy texts into enum values. The three parsers share one
 * lookup and differ only in their table and in the noun their error names.
 */
#include "trust/workspace_trust_policy.h"

#include <string>
#include <utility>

#include "records/enum_text.h"

namespace tessarune {
namespace {

// E appears only in the return type, so callers must name it, while N is deduced from the table.
template <class E, std::size_t N>
Result<E> parse_policy_text(const std::array<std::string_view, N>& texts, std::string_view what,
                            std::string_view text) {
  if (std::optional<E> value = enum_from_text<E>(texts, text)) return *value;
  return fail("TRUST_POLICY_INVALID", "Unknown " + std::string(what) + " '" + std::string(text) + "'");
}

}  // namespace

WorkspaceTrustPolicy default_workspace_trust_policy(std::string workspace_id, std::filesystem::path canonical_root) {
  // Mode, sandbox scope and credential policy keep the struct's member initializers; changing
  // those changes the default.
  WorkspaceTrustPolicy policy;
  policy.workspace_id = std::move(workspace_id);
  policy.canonical_root = std::move(canonical_root);
  return policy;
}

Result<TrustMode> parse_trust_mode(std::string_view text) {
  return parse_policy_text<TrustMode>(kTrustModeTexts, "trust mode", text);
}

Result<SandboxScope> parse_sandbox_scope(std::string_view text) {
  return parse_policy_text<SandboxScope>(kSandboxScopeTexts, "sandbox scope", text);
}

Result<CredentialPolicy> parse_credential_policy(std::string_view text) {
  return parse_policy_text<CredentialPolicy>(kCredentialPolicyTexts, "credential policy", text);
}

}  // namespace tessarune
