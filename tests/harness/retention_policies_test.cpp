// Retention policies and record state digests on a real harness database: the
// built-in default and its digest, versioned revisions with their texts and events,
// refusals that store nothing, a stored policy that does not read, and the state
// digests of each record kind with what changes them and what does not.

#include <gtest/gtest.h>

#include "harness/governance/governance_access.h"
#include "harness/governance/record_state_digests.h"
#include "harness/task_store_fixture.h"
#include "platform/sha256.h"

namespace tessarune {
namespace {

// Policies are stored and read through the same calls the program uses, then checked against the
// raw rows and events; record digests are taken from seeded rows before and after single-column
// updates. Both kinds of digest depend on exact content, so the expected default policy is spelled
// out here byte for byte. Each refusal is tested together with what is left in the tables, since a
// policy revision and its event must be stored together or not at all. The plan digest test needs
// no database.
constexpr std::string_view kDefaultText =
    R"({"candidate_memory_ttl_days":30,"superseded_memory_ttl_days":90,"archived_memory_ttl_days":180,)"
    R"("completed_task_ttl_days":90,"abandoned_task_ttl_days":30,"checkpoint_ttl_days":90,"event_ttl_days":180,)"
    R"("protect_referenced_evidence":true,"hard_delete_enabled":false})";

class RetentionPolicies : public test::TaskStore {
 protected:
  // Sets a policy for ws_a with a fixed request id; the defaults are valid, so a test passes only
  // the argument it wants to vary.
  Result<GovernancePolicyRecord> set(RetentionPolicy policy, std::string reason = "tighten",
                                     std::optional<std::string> label = std::nullopt, std::string account = "octo") {
    return with_db_set_retention_policy(db_, "ws_a", {policy, account, label, reason, std::string("req-1")}, roots());
  }
  Result<GovernancePolicyRecord> get(const std::string& workspace = "ws_a") {
    return with_db_get_retention_policy(db_, workspace, roots());
  }
};

TEST_F(RetentionPolicies, ReportsTheUnstoredDefault) {
  EXPECT_EQ(kDefaultText.size(), 262u);
  // Member order and spacing matter, because the policy digest is taken over this very text.
  EXPECT_EQ(serialize_retention_policy_text(default_retention_policy()), kDefaultText);
  const GovernancePolicyRecord record = get().value();
  EXPECT_EQ(record.policy_id, "default");
  // Version 0 marks a policy that was never stored; the first stored revision is 1.
  EXPECT_EQ(record.policy_version, 0u);
  EXPECT_FALSE(record.persisted);
  EXPECT_EQ(record.policy_sha256, sha256_hex(kDefaultText));
  EXPECT_EQ(record.change_reason, "Effective default policy (unpersisted)");
  const JsonValue json = serialize_governance_policy_record(record);
  // An absent label is left out of the JSON, while the missing creation time is kept as an empty
  // string.
  EXPECT_FALSE(json.contains("client_label"));
  EXPECT_EQ(json["created_at"], "");
  // A root path names the same workspace.
  EXPECT_EQ(get((root() / "alpha").string()).value().workspace_id, "ws_a");
}

TEST_F(RetentionPolicies, StoresVersionedRevisionsWithTheirEvents) {
  RetentionPolicy policy = default_retention_policy();
  // No TTL and a TTL of 0 are set side by side because they are stored differently: the first
  // disappears from the text, the second stays as a number.
  policy.event_ttl_days.reset();
  policy.checkpoint_ttl_days = 0;
  // Reason and account carry outer blanks that must be trimmed before storing. The label is empty
  // but given, and has to come back as empty, not as absent.
  const GovernancePolicyRecord first = set(policy, "  keep events  ", std::string(""), " octo ").value();
  EXPECT_EQ(first.policy_version, 1u);
  EXPECT_TRUE(first.policy_id.starts_with("pol_"));
  EXPECT_EQ(first.policy_id.size(), 36u);
  EXPECT_EQ(first.change_reason, "keep events");
  EXPECT_EQ(first.authenticated_account, "octo");
  EXPECT_EQ(first.client_label, "");
  EXPECT_EQ(get().value().policy_id, first.policy_id);
  EXPECT_EQ(text("SELECT policy_json FROM governance_policies"), serialize_retention_policy_text(policy));
  EXPECT_FALSE(text("SELECT policy_json FROM governance_policies")->contains("event_ttl_days"));
  // In SQL a NULL makes the whole concatenation NULL, so this one comparison also proves that none
  // of the columns is missing. The digest before the first revision is that of the default,
  // although the default was never stored.
  EXPECT_EQ(text("SELECT tool_name || '|' || target_refs_json || '|' || before_sha256 || '|' || after_sha256 || '|' || "
                 "summary || '|' || client_note || '|' || request_id || '|' || exit_code FROM events"),
            "set_retention_policy|[\"" + first.policy_id + "\"]|" + sha256_hex(kDefaultText) + "|" +
                first.policy_sha256 + "|Updated retention policy to version 1 (SHA: " +
                first.policy_sha256.substr(0, 8) + "..): keep events|keep events|req-1|0");

  // The same policy again is a new version with the same digest.
  const GovernancePolicyRecord second = set(policy).value();
  EXPECT_EQ(second.policy_version, 2u);
  // The two revisions differ in reason and version, so the digest covers the policy's content
  // alone.
  EXPECT_EQ(second.policy_sha256, first.policy_sha256);
  EXPECT_EQ(count("SELECT count(*) FROM events"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM governance_policies WHERE workspace_id = 'ws_b'"), 0);
}

TEST_F(RetentionPolicies, RefusesWithoutStoringAnything) {
  RetentionPolicy hard = default_retention_policy();
  // This policy breaks both rules at once, and the hard delete message is expected, so that rule
  // is checked first. The other policy breaks only the second.
  hard.hard_delete_enabled = true;
  hard.protect_referenced_evidence = false;
  RetentionPolicy unprotected = default_retention_policy();
  unprotected.protect_referenced_evidence = false;
  const RetentionPolicy ok = default_retention_policy();
  // 500 letters of two bytes each, 1,000 bytes in all. It is accepted below, which shows that the
  // limit counts characters and not bytes.
  std::string wide_500;
  for (int i = 0; i < 500; ++i) wide_500 += "\xC3\xA9";
  struct Case {
    Result<GovernancePolicyRecord> result;
    std::string error;
  };
  // The calls run while this list is built, so all refusals are complete before the table is
  // counted.
  const std::vector<Case> cases = {
      {set(hard), "UNSUPPORTED_RETENTION_POLICY: hard delete is unavailable in Phase 6.7.1"},
      {set(unprotected),
       "UNSUPPORTED_RETENTION_POLICY: reference protection is an authoritative safety invariant and cannot be "
       "disabled"},
      {set(ok, "   "), "INVALID_ARGUMENT: change_reason cannot be empty"},
      {set(ok, std::string(501, 'r')), "INVALID_ARGUMENT: change_reason cannot exceed 500 characters"},
      {set(ok, "fine", std::nullopt, " \t"), "INVALID_ARGUMENT: authenticated_account cannot be empty"},
      {with_db_set_retention_policy(db_, "ws_none", {ok, "octo", std::nullopt, "r", std::nullopt}, roots()),
       "WORKSPACE_NOT_FOUND: Workspace 'ws_none' not found in registry"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result.error(), c.error);
  EXPECT_EQ(count("SELECT count(*) FROM governance_policies"), 0);
  // Exactly 500 is the longest reason allowed; 501 was refused above.
  EXPECT_TRUE(set(ok, std::string(500, 'r')));
  EXPECT_TRUE(set(ok, wide_500));

  // A failed event append rolls the revision back.
  refuse_inserts_into("events");
  EXPECT_TRUE(set(ok).error().starts_with("DB_ERROR: Failed to record governance event: "));
  // Only the two accepted revisions of 500 characters remain. The third had its policy row undone
  // with the failed event, so the current version is still 2.
  EXPECT_EQ(count("SELECT count(*) FROM governance_policies"), 2);
  EXPECT_EQ(get().value().policy_version, 2u);
}

// Damage to a stored policy must surface as an error. Falling back to the default would silently
// apply TTLs that nobody chose for the workspace.
TEST_F(RetentionPolicies, AStoredPolicyThatDoesNotReadIsNeverTheDefault) {
  ASSERT_TRUE(set(default_retention_policy()));
  execute("UPDATE governance_policies SET policy_json = '{}'");
  const std::string error = get().error();
  EXPECT_TRUE(error.starts_with("POLICY_CORRUPT: Failed to deserialize policy JSON: ")) << error;
  // The message names a missing member, so the damage can be located.
  EXPECT_TRUE(error.contains("protect_referenced_evidence")) << error;
}

class RecordStateDigests : public test::TaskStore {
 protected:
  // The base class sets up first, because the inserts here need its database.
  void SetUp() override {
    TaskStore::SetUp();
    execute(
        "INSERT INTO memories (memory_id, workspace_id, category, key, content, lifecycle_state, is_active, "
        "created_at, updated_at) VALUES ('mem_1', 'ws_a', 'general', 'k', 'c', 'candidate', 0, '1', '1')");
    run([](SqliteConnection& c) { testing::insert_task_row(c, "task_1", "ws_a", "completed"); });
  }
  // Gives the digest or the error text in the same string, so one comparison serves both outcomes.
  // A check for 64 characters tells a digest from an error.
  std::string state(const std::string& type, const std::string& id, const std::string& workspace = "ws_a") {
    Result<std::string> digest = run([&](SqliteConnection& c) { return load_record_state(c, workspace, type, id); });
    return digest ? *digest : digest.error();
  }
};

TEST_F(RecordStateDigests, ChangeWithTheStoredStateOnly) {
  const std::string memory = state("memory", "mem_1");
  EXPECT_EQ(memory.size(), 64u);
  EXPECT_EQ(state("memory", "mem_1"), memory);
  // Each update touches one column and is followed by a new digest, so a change can be traced to
  // that column.
  execute("UPDATE memories SET memory_seq = 77");
  EXPECT_EQ(state("memory", "mem_1"), memory) << "memory_seq takes no part";
  execute("UPDATE memories SET confidence = 1");
  EXPECT_EQ(state("memory", "mem_1"), memory) << "1 and 1.0 are the same float";
  execute("UPDATE memories SET tags_json = '[\"x\"]'");
  EXPECT_NE(state("memory", "mem_1"), memory);

  const std::int64_t seq = append_plain_event();
  // Only the number before the colon selects the event. The part after it is not compared with the
  // stored id, so an invented one gives the same digest, as do the bare number and one with a plus
  // sign.
  const std::string event = state("event", std::to_string(seq) + ":evt_whatever");
  EXPECT_EQ(state("event", std::to_string(seq)), event);
  EXPECT_EQ(state("event", "+" + std::to_string(seq)), event);
  execute("UPDATE events SET operation_id = 'op'");
  EXPECT_EQ(state("event", std::to_string(seq)), event) << "operation_id takes no part";

  // The same row in another workspace is another state.
  const std::string task = state("task", "task_1");
  execute("UPDATE tasks SET workspace_id = 'ws_b'");
  // The length shows that the moved task was found; otherwise the next comparison would pass on an
  // error text.
  EXPECT_EQ(state("task", "task_1", "ws_b").size(), 64u);
  EXPECT_NE(state("task", "task_1", "ws_b"), task);
}

TEST_F(RecordStateDigests, RefusesWhatItCannotDigest) {
  // Type names are exact in case and number. An event id is cut at the colon and then parsed, so
  // ":evt_1" leaves an empty number. The two out-of-range values lie one step beyond each end of a
  // signed 64-bit integer. Well-formed ids without a row are reported with the id as asked, even
  // its trailing blank.
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cases = {
      {{"Task", "task_1"}, "UNSUPPORTED_RECORD_TYPE: Record type 'Task' is not supported for state hashing"},
      {{"tasks", "task_1"}, "UNSUPPORTED_RECORD_TYPE: Record type 'tasks' is not supported for state hashing"},
      {{"event", ":evt_1"}, "INVALID_RECORD_ID: cannot parse integer from empty string"},
      {{"event", ""}, "INVALID_RECORD_ID: cannot parse integer from empty string"},
      {{"event", "evt_1"}, "INVALID_RECORD_ID: invalid digit found in string"},
      {{"event", "-"}, "INVALID_RECORD_ID: invalid digit found in string"},
      {{"event", " 1"}, "INVALID_RECORD_ID: invalid digit found in string"},
      {{"event", "9223372036854775808"}, "INVALID_RECORD_ID: number too large to fit in target type"},
      {{"event", "-9223372036854775809"}, "INVALID_RECORD_ID: number too small to fit in target type"},
      {{"event", "5:evt"}, "RECORD_NOT_FOUND: Event '5:evt' not found in workspace 'ws_a'"},
      {{"task", "task_x"}, "RECORD_NOT_FOUND: Task 'task_x' not found in workspace 'ws_a'"},
      {{"checkpoint", "chk"}, "RECORD_NOT_FOUND: Checkpoint 'chk' not found in workspace 'ws_a'"},
      {{"memory", "mem_1 "}, "RECORD_NOT_FOUND: Memory 'mem_1 ' not found in workspace 'ws_a'"},
  };
  for (const auto& [arguments, error] : cases) EXPECT_EQ(state(arguments.first, arguments.second), error);
  EXPECT_EQ(state("memory", "mem_1", "ws_b"), "RECORD_NOT_FOUND: Memory 'mem_1' not found in workspace 'ws_b'");
  // The smallest value has no positive counterpart in 64 bits, so it must be parsed without first
  // reading its digits as a positive number.
  EXPECT_EQ(event_seq_of_record_id("-9223372036854775808").value(), std::numeric_limits<std::int64_t>::min());
  // 2^32 does not fit in 32 bits and would be cut to 0 there, which looks like a valid inactive
  // flag. Reading it must fail instead. The check constraint is lifted only for this update.
  execute(
      "PRAGMA ignore_check_constraints = ON; UPDATE memories SET is_active = 4294967296; "
      "PRAGMA ignore_check_constraints = OFF;");
  EXPECT_TRUE(state("memory", "mem_1").starts_with("DB_ERROR: ")) << state("memory", "mem_1");
}

TEST(PlanDigest, CoversEveryMemberOfThePlan) {
  PlanDigestInput input{"run_1", "ws_a", "default", "1700000000", 0, "abc", "{\"x\":1}", false, {}};
  // Pins the exact text, since any change of order or escaping would change the digests of plans.
  // The policy is embedded as an escaped string, not as a nested object.
  EXPECT_EQ(plan_digest_text(input),
            R"({"plan_run_id":"run_1","workspace_id":"ws_a","policy_id":"default","evaluated_at":"1700000000",)"
            R"("effective_policy_version":0,"effective_policy_sha256":"abc","effective_policy_json":"{\"x\":1}",)"
            R"("policy_persisted":false,"actions":[]})");
  const std::string empty = compute_plan_digest(input);
  // The missing lifecycle state is written as null and not left out, so every action has the same
  // members.
  input.actions.push_back({"event", "7:evt_7", std::nullopt, "eligible", "EVENT_PAYLOAD_RETENTION_ELIGIBLE", "[]", ""});
  EXPECT_TRUE(plan_digest_text(input).ends_with(
      R"("actions":[{"record_type":"event","record_id":"7:evt_7","lifecycle_state":null,"decision":"eligible",)"
      R"("reason_code":"EVENT_PAYLOAD_RETENTION_ELIGIBLE","protected_by_refs_json":"[]","expected_state_sha256":""}]})"));
  EXPECT_NE(compute_plan_digest(input), empty);
  // Equal input gives an equal digest; nothing such as a time or random value enters it.
  EXPECT_EQ(compute_plan_digest(input), compute_plan_digest(input));
}

}  // namespace
}  // namespace tessarune
