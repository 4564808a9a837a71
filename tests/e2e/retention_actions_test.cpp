// The retention actions end to end, from the test Worker through the headless driver
// to the harness database and back: the default policy and its digest, policy
// revisions with their journal texts, plans with their reason codes at the time
// limits, an execution approved in two stages that archives and tombstones, its
// replay on the durable road, and every stale, corrupt, legacy and unsupported plan
// refused with nothing written.

#include <functional>
#include <set>

#include "e2e/connected_device.h"
#include "harness/db_open.h"
#include "harness/governance/retention_policies.h"
#include "harness/workspace/workspace_access.h"
#include "support/database_rows.h"
#include "support/workspace_rows.h"

namespace tessarune::testing {
namespace {

// Creation and evaluation times in these tests are Unix seconds while policy limits are in days,
// so a limit is reached by multiplying: 30 days is 30 * 86,400 = 2,592,000 seconds after creation.
constexpr std::uint64_t kDay = 86'400;

// Tests act through worker commands, with approvals answered by approved(), and check or disturb
// the stored rows through dump() and sql(), which open the database file directly. Every test
// starts connected, with one registered workspace named proj.
class RetentionActionsEndToEnd : public ConnectedDevice {
 protected:
  void SetUp() override {
    ConnectedDevice::SetUp();
    // A skip raised in the base SetUp only returns from that function, so without this check the
    // connection and workspace steps would still run in a skipped test.
    if (IsSkipped()) return;
    start_connected();
    workspace_ = register_harness_workspace("proj");
  }

  // Sends a command that asks the user, answering each of its approvals in turn.
  JsonValue approved(const std::string& action, const JsonValue& params,
                     const std::vector<std::string>& decisions = {"allow_once"}) {
    const std::string request_id = next_request_id();
    // The mark is taken before sending, so an approval raised at once still lies after it and is
    // found by the wait below.
    std::size_t from = mark();
    worker().send(command_message(request_id, action, params));
    for (const std::string& decision : decisions) {
      std::optional<JsonValue> approval = wait_for_pending_approval(request_id, from);
      EXPECT_TRUE(approval) << action;
      if (!approval) return JsonValue();
      // Moving the mark before the answer makes the next round look only at later events. Both
      // stages carry the same request id, so with the old mark the second wait could match the
      // first approval again.
      from = mark();
      ok_of(respond(*approval, decision));
      // One snapshot is added per answer, and the list keeps growing across commands, including
      // those sent by set_policy_to() and remember(). A test that checks it has to clear it first.
      answered_.push_back(state()["session_grants"]);
    }
    // The result is awaited only after the last decision, so the list must hold one decision for
    // each approval the command raises: two for an execution that also archives memories.
    std::optional<WireMessage> result = worker().wait_for_result(request_id);
    EXPECT_TRUE(result) << action;
    return result ? result->json : JsonValue();
  }
  JsonValue approved_result(const std::string& action, const JsonValue& params) {
    const JsonValue envelope = approved(action, params);
    EXPECT_TRUE(envelope.value("ok", false)) << envelope.dump();
    return envelope.value("result", JsonValue());
  }
  JsonValue set_policy_to(const JsonValue& policy, const std::string& reason) {
    return approved_result("set_retention_policy",
                           {{"workspace_id", workspace_.workspace_id}, {"change_reason", reason}, {"policy", policy}});
  }
  // A candidate memory; its creation time in Unix seconds.
  std::uint64_t remember(const std::string& key) {
    const JsonValue memory = approved_result(
        "remember_memory",
        {{"workspace_id", workspace_.workspace_id}, {"category", "general"}, {"key", key}, {"content", "c"}});
    // The creation time arrives as a decimal string, not a JSON number, and is converted so that
    // tests can add days to it.
    return std::stoull(memory["created_at"].get<std::string>());
  }
  // The caller chooses the evaluation time, so a record can be judged weeks after its creation
  // without waiting or changing a clock. It is sent as a string, like the creation time.
  JsonValue plan_at(std::uint64_t seconds) {
    return ok_result("plan_retention",
                     {{"workspace_id", workspace_.workspace_id}, {"evaluated_at", std::to_string(seconds)}});
  }
  // Gives the first item of that record type, or a null value when the plan has none. Tests using
  // it for memories therefore remember just one.
  static JsonValue item_of(const JsonValue& plan, const std::string& type) {
    for (const JsonValue& item : plan["items"])
      if (item["record_type"] == type) return item;
    return JsonValue();
  }
  std::vector<std::string> journal(const std::string& tool) {
    std::vector<std::string> summaries;
    const JsonValue history = ok_result("get_task_history", {{"workspace_id", workspace_.workspace_id}});
    // Keeps the order in which the history lists its events; the policy test relies on revision 1
    // coming before revision 2.
    for (const JsonValue& event : history["events"])
      if (event["tool_name"] == tool) summaries.push_back(event["summary"]);
    return summaries;
  }
  // Every row of the harness tables (the operations journal left out: the durable road
  // writes it).
  std::vector<std::string> dump() {
    SqliteConnection connection = open_database_file(product_dir() / "harness.db");
    return dump_tables(connection, {"operations", "operation_request_keys"});
  }
  void sql(const std::string& statement) {
    SqliteConnection connection = open_database_file(product_dir() / "harness.db");
    ASSERT_TRUE(connection.execute_batch(statement)) << statement;
  }

  WorkspaceRecord workspace_;
  // The session grants as the page saw them after each answer.
  std::vector<JsonValue> answered_;
};

TEST_F(RetentionActionsEndToEnd, PoliciesAndPlansAtTheTimeLimits) {
  const std::string& ws = workspace_.workspace_id;
  const JsonValue fallback = ok_result("get_retention_policy", {{"workspace_id", ws}});
  EXPECT_EQ(fallback["policy_id"], "default");
  EXPECT_EQ(fallback["policy_version"], 0);
  EXPECT_EQ(fallback["persisted"], false);
  EXPECT_EQ(fallback["change_reason"], "Effective default policy (unpersisted)");
  // The expected digest is computed in the test process from the default policy, so the driver's
  // answer is compared with a separately obtained value. The 64 characters checked next are a
  // SHA-256 in hex, two per byte.
  EXPECT_EQ(fallback["policy_sha256"], compute_policy_sha256(default_retention_policy()));
  EXPECT_EQ(fallback["policy_sha256"].get<std::string>().size(), 64u);

  // Two revisions, each asked for; the second as an array of the default values.
  const JsonValue first = set_policy_to(
      {{"candidate_memory_ttl_days", 1}, {"protect_referenced_evidence", true}, {"hard_delete_enabled", false}},
      "shorter");
  // The array form is positional and needs all nine values: seven day limits, then the two flags.
  // A two-element array is refused further down with its length in the message.
  const JsonValue second = set_policy_to({30, 90, 180, 90, 30, 90, 180, true, false}, "back to the defaults");
  EXPECT_EQ(first["policy_version"], 1);
  EXPECT_EQ(second["policy_version"], 2);
  EXPECT_EQ(second["authenticated_account"], kLogin);
  // The digest covers the policy's values, not its version or reason: unsaved version 0 and saved
  // version 2 hold the same values and so share one digest.
  EXPECT_EQ(second["policy_sha256"], fallback["policy_sha256"]);
  // A day limit left out of the object form stays unset; it is not filled in with the default of
  // 180.
  EXPECT_TRUE(first["policy"].value("event_ttl_days", JsonValue()).is_null());
  EXPECT_EQ(ok_result("get_retention_policy", {{"workspace_id", ws}})["policy_id"], second["policy_id"]);
  const std::string sha1 = first["policy_sha256"];
  const std::string sha2 = second["policy_sha256"];
  EXPECT_EQ(journal("set_retention_policy"),
            (std::vector<std::string>{"Updated retention policy to version 1 (SHA: " + sha1.substr(0, 8) + "..): shorter",
                                      "Updated retention policy to version 2 (SHA: " + sha2.substr(0, 8) +
                                          "..): back to the defaults"}));
  EXPECT_EQ(failure("set_retention_policy", {{"workspace_id", ws}, {"change_reason", "x"}, {"policy", {1, 2}}}),
            "INVALID_ARGUMENT: Failed to parse policy: invalid length 2, expected struct RetentionPolicy with 9 elements");

  // A candidate memory judged one second before and at its 30 days.
  const std::uint64_t created = remember("style");
  // One second short of the limit is 2,591,999 seconds, which counts as 29 whole days and is
  // protected. At exactly 2,592,000 the age is 30 and the memory is eligible, so the limit itself
  // already counts as expired.
  const JsonValue before = plan_at(created + 30 * kDay - 1);
  const JsonValue at = plan_at(created + 30 * kDay);
  EXPECT_EQ(item_of(before, "memory")["reason_code"], "MEMORY_TTL_NOT_EXPIRED");
  EXPECT_EQ(item_of(before, "memory")["decision"], "protected");
  EXPECT_EQ(item_of(before, "memory")["age_days"], 29);
  EXPECT_EQ(item_of(at, "memory")["reason_code"], "CANDIDATE_TTL_EXPIRED");
  EXPECT_EQ(item_of(at, "memory")["decision"], "eligible");
  EXPECT_EQ(item_of(at, "memory")["age_days"], 30);
  EXPECT_EQ(at["policy_id"], second["policy_id"]);
  // Only the memory is eligible: the events of the same workspace are also about 30 days old at
  // this time, but their limit is 180 days.
  EXPECT_EQ(at["summary"]["eligible"], 1);
  EXPECT_EQ(item_of(at, "event")["reason_code"], "EVENT_TTL_NOT_EXPIRED");
  // Stored as planned, newest first.
  const JsonValue runs = ok_result("list_retention_runs", {{"workspace_id", ws}});
  ASSERT_EQ(runs.size(), 2u);
  const JsonValue stored = ok_result("get_retention_run", {{"run_id", at["run_id"]}});
  JsonValue stored_items = at["items"];
  // The age is part of the plan's answer but not of the stored actions, so it is removed before
  // the two are compared.
  for (JsonValue& item : stored_items) item.erase("age_days");
  EXPECT_EQ(stored["actions"], stored_items);
  EXPECT_EQ(stored["run"]["plan_sha256"].get<std::string>().size(), 64u);
}

TEST_F(RetentionActionsEndToEnd, ExecutesAfterTwoStagesAndReplaysOnTheDurableRoad) {
  const std::string& ws = workspace_.workspace_id;
  // The seventh value is the event limit, here one day. At 31 days both the memory, with its
  // 30-day limit, and the events have expired, so one execution both archives and tombstones.
  set_policy_to({30, 90, 180, 90, 30, 90, 1, true, false}, "events for a day");
  const std::uint64_t created = remember("old");
  const std::string run_id = plan_at(created + 31 * kDay)["run_id"];
  const JsonValue execute = {{"workspace_id", ws}, {"plan_run_id", run_id}, {"client_label", "agent"}};

  // Stage A for the session, Stage B (forget_memory asks: the plan archives) denied:
  // no grant, nothing written.
  const std::vector<std::string> untouched = dump();
  // Drops the snapshots left by the policy change and the remembered memory, so that exactly the
  // two answers of this execution are compared.
  answered_.clear();
  EXPECT_EQ(approved("execute_retention", execute, {"allow_session", "deny"})["error"],
            "USER_DENIED: Action was denied by user");
  EXPECT_EQ(answered_, (std::vector<JsonValue>{JsonValue::array(), JsonValue::array()}))
      << "no grant at Stage A's answer";
  EXPECT_EQ(dump(), untouched);

  // Both stages for the session: one grant, made after the second answer.
  answered_.clear();
  // The same plan is used again: the denial wrote nothing, so it neither used up nor spoiled the
  // run.
  const JsonValue executed = approved("execute_retention", execute, {"allow_session", "allow_session"});
  ASSERT_TRUE(executed.value("ok", false)) << executed.dump();
  EXPECT_EQ(answered_.front(), JsonValue::array());
  const JsonValue grants = state()["session_grants"];
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0]["capability"], "execute_retention");
  // The grant lists the capabilities it covers, in this order. forget_memory is among them because
  // this plan archives a memory, which is what the second stage asked about.
  EXPECT_EQ(grants[0]["approved_constituents"],
            (JsonValue{"execute_retention", "inspect_workspace", "get_retention_run", "get_retention_execution",
                       "list_memories", "list_tasks", "list_checkpoints", "get_task_history", "get_retention_policy",
                       "forget_memory"}));
  const JsonValue record = executed["result"];
  EXPECT_EQ(record["client_label"], "agent");
  EXPECT_EQ(record["result_summary"]["memories_archived"], 1);
  // Only a lower bound is checked, since the number of tombstones follows from how many events the
  // earlier commands journaled.
  EXPECT_GE(record["result_summary"]["tombstones_created"], 1);
  const JsonValue memories = ok_result("list_memories", {{"workspace_id", ws}, {"lifecycle_state", "archived"}});
  ASSERT_EQ(memories["total_count"], 1);
  EXPECT_EQ(memories["memories"][0]["archive_reason"], "retention_policy");
  const JsonValue detail =
      ok_result("get_retention_execution", {{"workspace_id", ws}, {"execution_id", record["execution_id"]}});
  EXPECT_EQ(detail["execution"], record);
  std::set<std::string> kinds;
  for (const JsonValue& action : detail["actions"]) kinds.insert(action["mutation_kind"]);
  EXPECT_TRUE(kinds.contains("archive_memory"));
  EXPECT_TRUE(kinds.contains("tombstone_overlay"));

  // Again as a durable operation, covered by the grant: the stored execution, no
  // second event.
  const std::vector<std::string> done = dump();
  // The operation and request ids are new and only the plan run is the same, so getting the first
  // record back cannot come from matching either id. No approval is answered here; the session
  // grant covers the call.
  worker().send(dispatch_message("op-again", "req-again", "execute_retention", execute));
  std::optional<WireMessage> again = worker().wait_for_terminal("op-again");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->json["state"], "completed");
  // The operation's result is the whole command envelope, and the execution record is the result
  // inside that, hence the two steps.
  EXPECT_EQ(again->json["result"]["result"], record);
  EXPECT_EQ(dump(), done);
  EXPECT_EQ(journal("execute_retention").size(), 1u);
  EXPECT_EQ(ok_result("list_retention_executions", {{"workspace_id", ws}}), JsonValue::array({record}));
}

TEST_F(RetentionActionsEndToEnd, RefusesStaleCorruptLegacyAndUnsupportedPlansWritingNothing) {
  const std::string& ws = workspace_.workspace_id;
  // With these three set to allow, the executions and the policy change in the cases below run
  // without an approval to answer. remember() still goes through approved().
  set_capability_policy("execute_retention", "allow");
  set_capability_policy("forget_memory", "allow");
  set_capability_policy("set_retention_policy", "allow");
  const std::uint64_t created = remember("old");
  struct Case {
    std::string name;
    // Runs between planning and execution, so the plan is sound when made and only what this step
    // changes can make it refused.
    std::function<void(const std::string& run_id)> spoil;
    std::string error;  // its start
  };
  const std::vector<Case> cases = {
      {"stale memory", [&](const std::string&) { sql("UPDATE memories SET content = 'edited'"); },
       "RETENTION_PLAN_STALE: Record 'memory:"},
      {"stale policy",
       [&](const std::string&) {
         ok_result("set_retention_policy",
                   {{"workspace_id", ws},
                    {"change_reason", "newer"},
                    {"policy", {{"protect_referenced_evidence", true}, {"hard_delete_enabled", false}}}});
       },
       "RETENTION_PLAN_POLICY_STALE: Current effective governance policy revision does not match the frozen plan"},
      {"corrupt digest",
       [&](const std::string& run_id) {
         // The expected text stops before the computed digest, which differs from run to run.
         sql("UPDATE retention_runs SET plan_sha256 = 'abc' WHERE run_id = '" + run_id + "'");
       },
       "RETENTION_PLAN_CORRUPT: Plan SHA-256 verification failed (stored: 'abc', computed: '"},
      {"legacy",
       [&](const std::string& run_id) {
         sql("UPDATE retention_runs SET plan_schema_version = 0 WHERE run_id = '" + run_id + "'");
       },
       "RETENTION_PLAN_LEGACY_NOT_EXECUTABLE: "},
      {"unsupported",
       [&](const std::string& run_id) {
         sql("UPDATE retention_runs SET plan_schema_version = 2 WHERE run_id = '" + run_id + "'");
       },
       "UNSUPPORTED_RETENTION_PLAN_SCHEMA_VERSION: Plan schema version 2 is not supported by this runtime"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case makes its own plan. Edits from earlier cases, such as the newer policy, stay in
    // the database, but the new plan is made on top of them and is not stale because of them.
    const std::string run_id = plan_at(created + 31 * kDay)["run_id"];
    c.spoil(run_id);
    // Taken after the spoiling step, so its own write belongs to the baseline and any difference
    // afterwards comes from the refused execution.
    const std::vector<std::string> before = dump();
    const std::string error = failure("execute_retention", {{"workspace_id", ws}, {"plan_run_id", run_id}});
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_EQ(dump(), before);
  }
  // Checked once after all five cases: none of the refusals left an execution record behind.
  EXPECT_EQ(ok_result("list_retention_executions", {{"workspace_id", ws}}), JsonValue::array());
}

}  // namespace
}  // namespace tessarune::testing
