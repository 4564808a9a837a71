// Retention execution on a real harness database: what an execution archives,
// tombstones and records, the replay of an executed plan, every stale, corrupt,
// legacy and unsupported plan refused with nothing written, a failure injected at
// each write leaving the database exactly as before, two executions of one plan at
// once, and the execution queries.

#include <gtest/gtest.h>

#include <thread>

#include "harness/governance/governance_access.h"
#include "harness/harness_test_support.h"
#include "harness/task_store_fixture.h"

namespace tessarune {
namespace {

constexpr std::uint64_t kExecutionCutoff = 4'000'000'000;  // after every stamp, the policy event's too

class RetentionExecution : public test::TaskStore {
 public:
  using TaskStore::db_;
  using TaskStore::execute;
  using TaskStore::roots;

  void SetUp() override {
    TaskStore::SetUp();
    RetentionPolicy zero;
    zero.candidate_memory_ttl_days = 0;
    zero.superseded_memory_ttl_days = 0;
    zero.archived_memory_ttl_days = 0;
    zero.completed_task_ttl_days = 0;
    zero.checkpoint_ttl_days = 0;
    zero.event_ttl_days = 0;
    ASSERT_TRUE(with_db_set_retention_policy(db_, "ws_a", {zero, "octo", std::nullopt, "all", std::nullopt}, roots()));
    add_memory("m_cand", "candidate");
    add_memory("m_arch", "archived");
    add_memory("m_live", "active");
    run([](SqliteConnection& c) {
      testing::insert_task_row(c, "t_done", "ws_a", "completed");
      testing::insert_task_row(c, "t_open", "ws_a", "in_progress");
    });
    execute("UPDATE tasks SET finished_at = '1000' WHERE task_id = 't_done'");
  }
  void add_memory(const std::string& id, const std::string& state) {
    execute(
        "INSERT INTO memories (memory_id, workspace_id, category, key, content, lifecycle_state, is_active, "
        "created_at, updated_at, archived_at) VALUES ('" +
        id + "', 'ws_a', 'general', '" + id + "', 'c', '" + state + "', " + (state == "active" ? "1" : "0") +
        ", '1000', '1000', " + (state == "archived" ? "'1000'" : "NULL") + ")");
  }
  std::string plan() {
    return with_db_plan_retention(db_, "ws_a", {std::to_string(kExecutionCutoff), "octo", std::nullopt, std::nullopt},
                                  roots())
        .value()
        .run_id;
  }
  Result<RetentionExecutionRecord> execute_plan(const std::string& run_id, const std::string& workspace = "ws_a",
                                                const std::string& account = "octo") {
    return with_db_execute_retention(db_, workspace, {run_id, account, std::string("lbl"), "req-x"}, roots());
  }
  // Every row of every table, to compare the database before and after.
  std::vector<std::string> dump() {
    return run([](SqliteConnection& c) { return testing::dump_tables(c); });
  }
};

TEST_F(RetentionExecution, ArchivesTombstonesAndRecordsEveryItem) {
  const std::string run_id = plan();
  const RetentionExecutionRecord record = execute_plan(run_id, "ws_a", "  octo ").value();
  EXPECT_TRUE(record.execution_id.starts_with("exec_"));
  EXPECT_EQ(record.execution_id.size(), 37u);
  EXPECT_EQ(record.authenticated_account, "octo");
  EXPECT_EQ(record.client_label, "lbl");
  // Items: m_cand (archived), m_arch (tombstoned), m_live (noop), t_done (tombstoned),
  // t_open (noop), and the policy event (tombstoned).
  EXPECT_EQ(record.result_summary, (RetentionExecutionSummary{6, 1, 3, 2}));
  EXPECT_EQ(text("SELECT lifecycle_state || '|' || is_active || '|' || archive_reason || '|' || "
                 "(archived_at = updated_at) FROM memories WHERE memory_id = 'm_cand'"),
            "archived|0|retention_policy|1");
  EXPECT_EQ(count("SELECT count(*) FROM evidence_tombstones WHERE execution_id = '" + record.execution_id + "'"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM evidence_tombstones WHERE record_type = 'memory' AND record_id = 'm_cand'"), 0);
  EXPECT_EQ(text("SELECT group_concat(mutation_kind, ',') FROM (SELECT mutation_kind FROM retention_execution_actions "
                 "ORDER BY execution_action_seq)"),
            "archive_memory,already_archived_tombstone,noop,tombstone_overlay,noop,tombstone_overlay");
  EXPECT_EQ(count("SELECT count(*) FROM retention_execution_actions WHERE mutation_kind = 'archive_memory' AND "
                  "before_state_sha256 != after_state_sha256 AND tombstone_id IS NULL"),
            1);
  EXPECT_EQ(text("SELECT target_refs_json || '|' || change_id || '|' || summary || '|' || client_note FROM events "
                 "WHERE tool_name = 'execute_retention'"),
            "[\"retention_plan:" + run_id + "\",\"retention_execution:" + record.execution_id + "\"]|" +
                record.execution_id + "|Executed retention plan '" + run_id +
                "' (archived 1 memories, created 3 tombstones)|lbl");

  // The queries read it back.
  const RetentionExecutionDetail detail =
      with_db_get_retention_execution(db_, "ws_a", record.execution_id, roots()).value();
  EXPECT_EQ(detail.execution.result_summary, record.result_summary);
  ASSERT_EQ(detail.actions.size(), 6u);
  EXPECT_EQ(detail.actions[0].mutation_kind, "archive_memory");
  EXPECT_EQ(with_db_get_retention_execution(db_, "ws_b", record.execution_id, roots()).error(),
            "RETENTION_EXECUTION_NOT_FOUND: Execution '" + record.execution_id + "' not found");
  EXPECT_EQ(with_db_list_retention_executions(db_, "ws_a", 0, roots()).value().size(), 1u);
}

TEST_F(RetentionExecution, AnExecutedPlanIsReturnedAgainWithoutASecondWrite) {
  const std::string run_id = plan();
  const RetentionExecutionRecord first = execute_plan(run_id).value();
  ASSERT_TRUE(with_db_set_retention_policy(
      db_, "ws_a", {default_retention_policy(), "octo", std::nullopt, "back", std::nullopt}, roots()));
  const std::vector<std::string> before = dump();
  const RetentionExecutionRecord again =
      with_db_execute_retention(db_, "ws_a", {run_id, "someone", std::nullopt, "req-y"}, roots()).value();
  EXPECT_EQ(serialize_retention_execution_record(again), serialize_retention_execution_record(first));
  EXPECT_EQ(dump(), before);
}

// A change made after planning, and the start of the refusal it leads to.
struct Spoil {
  std::string name;
  std::function<std::string(RetentionExecution& t, const std::string& run_id)> spoil;
};

const std::vector<Spoil>& spoils() {
  static const std::vector<Spoil> cases = {
      {"edited memory",
       [](RetentionExecution& t, const std::string&) {
         t.execute("UPDATE memories SET content = 'new' WHERE memory_id = 'm_cand'");
         return "RETENTION_PLAN_STALE: Record 'memory:m_cand' state has changed since plan was created (expected SHA: ";
       }},
      {"deleted memory",
       [](RetentionExecution& t, const std::string&) {
         t.execute("DELETE FROM memories WHERE memory_id = 'm_cand'");
         return "RECORD_NOT_FOUND: Memory 'm_cand' not found in workspace 'ws_a'";
       }},
      {"new policy",
       [](RetentionExecution& t, const std::string&) {
         EXPECT_TRUE(
             with_db_set_retention_policy(t.db_, "ws_a", {default_retention_policy(), "o", {}, "r", {}}, t.roots()));
         return "RETENTION_PLAN_POLICY_STALE: Current effective governance policy revision does not match the frozen "
                "plan";
       }},
      {"edited digest",
       [](RetentionExecution& t, const std::string& run_id) {
         t.execute("UPDATE retention_runs SET plan_sha256 = 'abc' WHERE run_id = '" + run_id + "'");
         return "RETENTION_PLAN_CORRUPT: Plan SHA-256 verification failed (stored: 'abc', computed: '";
       }},
      {"edited action",
       [](RetentionExecution& t, const std::string& run_id) {
         t.execute("UPDATE retention_actions SET reason_code = 'X' WHERE run_id = '" + run_id +
                   "' AND record_id = 'm_live'");
         return "RETENTION_PLAN_CORRUPT: Plan SHA-256 verification failed";
       }},
      {"legacy",
       [](RetentionExecution& t, const std::string& run_id) {
         t.execute("UPDATE retention_runs SET plan_schema_version = 0 WHERE run_id = '" + run_id + "'");
         return "RETENTION_PLAN_LEGACY_NOT_EXECUTABLE: Historical retention plan was created before execution snapshot "
                "binding was introduced and cannot be executed safely";
       }},
      {"no digest",
       [](RetentionExecution& t, const std::string& run_id) {
         t.execute("UPDATE retention_runs SET plan_sha256 = NULL WHERE run_id = '" + run_id + "'");
         return "RETENTION_PLAN_LEGACY_NOT_EXECUTABLE: Plan missing plan_sha256 binding";
       }},
      {"schema 2",
       [](RetentionExecution& t, const std::string& run_id) {
         t.execute("UPDATE retention_runs SET plan_schema_version = 2 WHERE run_id = '" + run_id + "'");
         return "UNSUPPORTED_RETENTION_PLAN_SCHEMA_VERSION: Plan schema version 2 is not supported by this runtime";
       }},
      {"execute mode",
       [](RetentionExecution& t, const std::string& run_id) {
         t.execute("UPDATE retention_runs SET mode = 'execute' WHERE run_id = '" + run_id + "'");
         return "INVALID_ARGUMENT: Retention run '" + run_id + "' has mode 'execute', expected 'plan'";
       }},
      {"became referenced",
       [](RetentionExecution& t, const std::string&) {
         t.execute("UPDATE memories SET task_id = 't_done' WHERE memory_id = 'm_live'");
         return "RETENTION_PLAN_STALE: Task 't_done' has become referenced by active entities since plan creation";
       }},
      {"tombstoned since",
       [](RetentionExecution& t, const std::string&) {
         t.execute(
             "INSERT INTO retention_runs (run_id, workspace_id, policy_id, mode, started_at, completed_at, "
             "cutoff_time, authenticated_account) VALUES ('run_o', 'ws_a', 'default', 'plan', '1', '1', '1', "
             "'a');"
             "INSERT INTO retention_executions (execution_id, workspace_id, source_plan_run_id, "
             "source_plan_sha256, authenticated_account, request_id, executed_at) VALUES ('exec_o', 'ws_a', "
             "'run_o', 'x', 'a', 'r', '1');"
             "INSERT INTO evidence_tombstones (workspace_id, record_type, record_id, execution_id, tombstoned_at, "
             "reason_code) VALUES ('ws_a', 'task', 't_done', 'exec_o', '1', 'x')");
         return "RETENTION_PLAN_STALE: Record 'task:t_done' is already tombstoned";
       }},
  };
  return cases;
}

class RetentionRefusal : public RetentionExecution, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(RetentionRefusal, LeavesEverythingAsItWas) {
  const Spoil& c = spoils()[GetParam()];
  SCOPED_TRACE(c.name);
  const std::string run_id = plan();
  const std::string expected = c.spoil(*this, run_id);
  const std::vector<std::string> before = dump();
  const Result<RetentionExecutionRecord> refused = execute_plan(run_id);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(expected)) << refused.error();
  EXPECT_EQ(dump(), before);
}

INSTANTIATE_TEST_SUITE_P(StaleCorruptLegacy, RetentionRefusal, ::testing::Range<std::size_t>(0, 11));

TEST_F(RetentionExecution, RefusesBeforeTheTransactionAndAcrossWorkspaces) {
  const std::string run_id = plan();
  EXPECT_EQ(execute_plan(run_id, "ws_a", " ").error(), "INVALID_ARGUMENT: authenticated_account cannot be empty");
  EXPECT_EQ(with_db_execute_retention(db_, "ws_a", {run_id, "octo", std::nullopt, "  "}, roots()).error(),
            "INVALID_ARGUMENT: request_id cannot be empty");
  EXPECT_EQ(execute_plan("run_none").error(), "RETENTION_PLAN_NOT_FOUND: Plan run 'run_none' not found");
  EXPECT_EQ(execute_plan(run_id, "ws_b").error(),
            "WORKSPACE_MISMATCH: Plan '" + run_id + "' belongs to workspace 'ws_a', requested workspace is 'ws_b'");
  EXPECT_EQ(with_db_check_plan_memory_archival(db_, "ws_b", run_id).error(),
            "RETENTION_PLAN_NOT_FOUND: Plan run '" + run_id + "' not found for workspace 'ws_b'");
  EXPECT_TRUE(with_db_check_plan_memory_archival(db_, "ws_a", run_id).value());
  EXPECT_EQ(with_db_execute_retention(db_, "ws_a", {run_id, "octo", std::nullopt, "r"}, {}).error(),
            "PATH_OUTSIDE_ALLOWED_ROOT: No Allowed Roots configured");
  EXPECT_EQ(count("SELECT count(*) FROM retention_executions"), 0);
}

TEST_F(RetentionExecution, AFailureAtAnyWriteLeavesTheDatabaseAsBefore) {
  const std::vector<std::string> triggers = {
      "BEFORE INSERT ON retention_executions",
      "BEFORE UPDATE ON retention_executions",
      "BEFORE INSERT ON retention_execution_actions",
      "BEFORE INSERT ON evidence_tombstones",
      "BEFORE UPDATE ON memories",
      "BEFORE INSERT ON events",
  };
  const std::string run_id = plan();
  for (const std::string& when : triggers) {
    SCOPED_TRACE(when);
    execute("CREATE TRIGGER fail_here " + when + " BEGIN SELECT RAISE(ABORT, 'injected'); END;");
    const std::vector<std::string> before = dump();
    const Result<RetentionExecutionRecord> failed = execute_plan(run_id);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().contains("injected")) << failed.error();
    EXPECT_EQ(dump(), before);
    execute("DROP TRIGGER fail_here");
  }
  // Once the cause is gone, the plan executes.
  EXPECT_TRUE(execute_plan(run_id));
}

TEST_F(RetentionExecution, TwoExecutionsOfOnePlanAtOnceGiveOne) {
  const std::string run_id = plan();
  // A second handle to the same file, as another process would hold.
  const HarnessDb other = open_harness_db(scratch_ / "harness.db").value();
  std::optional<Result<RetentionExecutionRecord>> a, b;
  std::thread first([&] { a = execute_plan(run_id); });
  std::thread second([&] {
    b = with_db_execute_retention(other, "ws_a", {run_id, "octo", std::string("lbl"), "req-z"}, roots());
  });
  first.join();
  second.join();
  ASSERT_TRUE(*a) << a->error();
  ASSERT_TRUE(*b) << b->error();
  EXPECT_EQ((*a)->execution_id, (*b)->execution_id);
  EXPECT_EQ(count("SELECT count(*) FROM retention_executions"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE tool_name = 'execute_retention'"), 1);
}

}  // namespace
}  // namespace tessarune
