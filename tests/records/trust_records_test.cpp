/*
 * Checks the texts of the trust enums, the reading of modes and scopes, and the two forms in which
 * trust records are written. Enum values turn into fixed texts, and the readers accept those same
 * texts back. A trust decision becomes a JSON value with sorted keys, while a policy entry is
 * written straight to text in declared order.
 */
#include "records/trust_records.h"

#include <gtest/gtest.h>

#include "record_test_helpers.h"

namespace tessarune {
namespace {

TEST(TrustRecords, EnumTexts) {
  EXPECT_EQ(trust_mode_text(TrustMode::guarded), "guarded");
  EXPECT_EQ(trust_mode_text(TrustMode::approve_for_me), "approve_for_me");
  EXPECT_EQ(trust_mode_text(TrustMode::full_access), "full_access");
  EXPECT_EQ(sandbox_scope_text(SandboxScope::workspace), "workspace");
  EXPECT_EQ(sandbox_scope_text(SandboxScope::allowed_roots), "allowed_roots");
  EXPECT_EQ(sandbox_scope_text(SandboxScope::device), "device");
  EXPECT_EQ(credential_policy_text(CredentialPolicy::local_broker), "local_broker");
}

TEST(TrustRecords, ReadingModeAndScopeArguments) {
  // These give read_outcome a way to show the enum it read, so a success can be compared as text
  // like an error.
  auto mode_text = [](TrustMode mode) { return std::string(trust_mode_text(mode)); };
  auto scope_text = [](SandboxScope scope) { return std::string(sandbox_scope_text(scope)); };
  EXPECT_EQ(test::read_outcome(read_json_value<TrustMode>(JsonValue("full_access")), mode_text), "ok: full_access");
  // Matching is exact: the capital in "Guarded" makes it an unknown variant, and the message lists
  // the accepted texts in order.
  EXPECT_EQ(test::read_outcome(read_json_value<TrustMode>(JsonValue("Guarded")), mode_text),
            "error: unknown variant `Guarded`, expected one of `guarded`, `approve_for_me`, `full_access`");
  EXPECT_EQ(test::read_outcome(read_json_value<TrustMode>(JsonValue(1)), mode_text),
            "error: invalid type: integer `1`, expected string or map");
  EXPECT_EQ(test::read_outcome(read_json_value<SandboxScope>(JsonValue("allowed_roots")), scope_text),
            "ok: allowed_roots");
  EXPECT_EQ(test::read_outcome(read_json_value<SandboxScope>(JsonValue("devices")), scope_text),
            "error: unknown variant `devices`, expected one of `workspace`, `allowed_roots`, `device`");
  // The same reader also takes JSON text, where the quotes are part of the input.
  EXPECT_EQ(test::read_outcome(read_json_text<SandboxScope>(R"("device")"), scope_text), "ok: device");
}

TEST(TrustRecords, TrustDecisionComesOutInKeyOrder) {
  // The struct order is policy, mode, risk, decision, source; sorting moves trust_mode from second
  // to last.
  TrustDecision decision{PermissionPolicy::ask, TrustMode::approve_for_me, RiskClass::high_risk, "allowed",
                         "user_approval"};
  EXPECT_EQ(to_json_text(serialize_trust_decision(decision)),
            R"({"base_policy":"ask","decision":"allowed","risk":"high_risk","source":"user_approval",)"
            R"("trust_mode":"approve_for_me"})");
}

TEST(TrustRecords, WorkspaceTrustPolicyEntryEndsWithLocalBroker) {
  // The name holds quotes and the root holds single backslashes, so both must be escaped in the
  // JSON text.
  WorkspaceTrustPolicyEntry entry{"ws_1", "Repo \"x\"", "C:\\src\\x", TrustMode::full_access, SandboxScope::device,
                                  CredentialPolicy::local_broker};
  EXPECT_EQ(serialize_workspace_trust_policy_entry(entry),
            R"({"workspace_id":"ws_1","workspace_name":"Repo \"x\"","canonical_root":"C:\\src\\x",)"
            R"("mode":"full_access","sandbox_scope":"device","credential_policy":"local_broker"})");
  WorkspaceTrustPolicyEntry defaults;
  // Comparing just the end of the text fixes the defaults: guarded mode, workspace scope and
  // local_broker.
  EXPECT_TRUE(serialize_workspace_trust_policy_entry(defaults).ends_with(
      R"("mode":"guarded","sandbox_scope":"workspace","credential_policy":"local_broker"})"));
}

}  // namespace
}  // namespace tessarune
