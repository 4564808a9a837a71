#pragma once
// Trust vocabulary: the per-workspace trust mode, sandbox scope and credential
// policy, the recorded decision of one tool call, and one row of the page's
// trust-policy list.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/capability.h"
#include "records/json/record_reader.h"
#include "records/json/text_writer.h"
#include "records/json/value.h"
#include "records/permission_policy.h"

namespace tessarune {

enum class TrustMode : std::uint8_t { guarded, approve_for_me, full_access };
enum class SandboxScope : std::uint8_t { workspace, allowed_roots, device };
enum class CredentialPolicy : std::uint8_t { local_broker };

inline constexpr std::array<std::string_view, 3> kTrustModeTexts = {"guarded", "approve_for_me", "full_access"};
inline constexpr std::array<std::string_view, 3> kSandboxScopeTexts = {"workspace", "allowed_roots", "device"};
inline constexpr std::array<std::string_view, 1> kCredentialPolicyTexts = {"local_broker"};

std::string_view trust_mode_text(TrustMode mode);
std::string_view sandbox_scope_text(SandboxScope scope);
std::string_view credential_policy_text(CredentialPolicy policy);

// A JSON string naming a variant exactly (or a one-member object with that key and
// a null value); anything else fails with the reader's unknown-variant or
// invalid-type error.
Result<void> read_json_field(JsonReader& r, TrustMode& out);
Result<void> read_json_field(JsonReader& r, SandboxScope& out);

// How one tool call was decided. `decision` and `source` are the decision
// engine's texts ("allowed", "denied", ...; "base_policy", "user_approval", ...).
struct TrustDecision {
  PermissionPolicy base_policy = PermissionPolicy::allow;
  TrustMode trust_mode = TrustMode::guarded;
  RiskClass risk = RiskClass::routine;
  std::string decision;
  std::string source;

  bool operator==(const TrustDecision&) const = default;
};

// A JSON object of five strings (written out in key order).
JsonValue serialize_trust_decision(const TrustDecision& decision);

struct WorkspaceTrustPolicyEntry {
  std::string workspace_id;
  std::string workspace_name;
  std::string canonical_root;  // the root folder as display text
  TrustMode mode = TrustMode::guarded;
  SandboxScope sandbox_scope = SandboxScope::workspace;
  CredentialPolicy credential_policy = CredentialPolicy::local_broker;

  bool operator==(const WorkspaceTrustPolicyEntry&) const = default;
};

// Compact text, all six keys in declared order.
void write_workspace_trust_policy_entry(JsonTextWriter& w, const WorkspaceTrustPolicyEntry& entry);
std::string serialize_workspace_trust_policy_entry(const WorkspaceTrustPolicyEntry& entry);

}  // namespace tessarune
