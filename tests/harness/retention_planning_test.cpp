// Retention planning on a real harness database: the reason codes at the TTL
// boundaries, tombstones and live state before age, the reference closure, the
// stored run with its digests, and evaluation times that do not read.

#include <gtest/gtest.h>

#include "harness/governance/governance_access.h"
#include "harness/governance/retention_queries.h"
#include "harness/task_store_fixture.h"

namespace tessarune {
namespace {

// Tests seed rows with fixed stamps, ask with_db_plan_retention for a plan and compare each item's
// verdict as one line of text. Ages are measured from a fixed cutoff, so most results do not
// depend on the clock. A policy has to be stored before the plan that should follow it; without
// one the default applies. The closure test works on plain structs and needs no database. The last
// suite reads stored runs back and edits their rows by SQL to get order, legacy values and damage
// that planning itself would not produce.
constexpr std::uint64_t kPlanningCutoff = 1'700'000'000;
// One day in seconds, so a stamp of cutoff - n * kPlanningDay is exactly n days old.
constexpr std::uint64_t kPlanningDay = 86'400;

class RetentionPlanning : public test::TaskStore {
 protected:
  // Writes one stamp to created_at and updated_at, and to archived_at only for an archived memory.
  // The id doubles as the key, so rows with different ids never share a key. Extra columns and
  // values are spliced in as they are: both need a leading comma and the same order, and text
  // values bring their own quotes.
  void memory(const std::string& id, const std::string& state, std::uint64_t stamp,
              const std::string& extra_columns = "", const std::string& extra_values = "") {
    const std::string at = std::to_string(stamp);
    execute(
        "INSERT INTO memories (memory_id, workspace_id, category, key, content, lifecycle_state, is_active, "
        "created_at, updated_at, archived_at" +
        extra_columns + ") VALUES ('" + id + "', 'ws_a', 'general', '" + id + "', 'c', '" + state + "', " +
        (state == "active" ? "1" : "0") + ", '" + at + "', '" + at + "', " +
        (state == "archived" ? "'" + at + "'" : "NULL") + extra_values + ")");
  }
  // Without a finish time the row stays as insert_task_row wrote it, which gives the task no age
  // to judge.
  void task(const std::string& id, const std::string& status, std::optional<std::uint64_t> finished) {
    run([&](SqliteConnection& c) { testing::insert_task_row(c, id, "ws_a", status); });
    if (finished)
      execute("UPDATE tasks SET finished_at = '" + std::to_string(*finished) + "' WHERE task_id = '" + id + "'");
  }
  // A failed ASSERT here returns from this helper only; the calling test runs on. Storing a policy
  // also appends an event, which later shows up in the plan.
  void set_policy(RetentionPolicy policy) {
    ASSERT_TRUE(
        with_db_set_retention_policy(db_, "ws_a", {policy, "octo", std::nullopt, "test", std::nullopt}, roots()));
  }
  // Returns the Result unopened, so a test can read either the plan or the refusal. Passing
  // nullopt leaves the evaluation time out, which differs from passing an empty string.
  Result<RetentionPlan> plan(std::optional<std::string> at = std::to_string(kPlanningCutoff)) {
    return with_db_plan_retention(db_, "ws_a", {at, "octo", std::string("cli"), std::string("req-p")}, roots());
  }
  // "decision reason [refs] age" of each item, by record id.
  std::map<std::string, std::string> verdicts(const RetentionPlan& p) {
    // The map sorts by key and so loses the plan's order; a test of that order has to read the
    // items themselves.
    std::map<std::string, std::string> out;
    for (const RetentionPlanItem& item : p.items) {
      std::string line = item.decision + " " + item.reason_code;
      for (const std::string& ref : item.protected_by_refs) line += " " + ref;
      // An item without an age gets no "d" part, so the expected lines also show where no age
      // could be given.
      if (item.age_days) line += " " + std::to_string(*item.age_days) + "d";
      out[item.record_type + ":" + item.record_id] = line;
    }
    return out;
  }
};

TEST_F(RetentionPlanning, JudgesMemoriesAtTheirTtlBoundaries) {
  RetentionPolicy policy = default_retention_policy();
  policy.candidate_memory_ttl_days = 1;
  // A TTL of zero is not the same as none: a memory stamped at the cutoff itself is 0 days old and
  // already eligible.
  policy.superseded_memory_ttl_days = 0;
  // With no TTL a memory does not expire at any age, here 400 days.
  policy.archived_memory_ttl_days.reset();
  set_policy(policy);
  // One second short of a day: 86,399 seconds round down to 0 whole days, below the TTL of 1. The
  // next row is 86,400 seconds old, counts as 1 day and is eligible, so expiry starts when the age
  // equals the TTL.
  memory("young", "candidate", kPlanningCutoff - kPlanningDay + 1);
  memory("aged", "candidate", kPlanningCutoff - kPlanningDay);
  // A stamp after the cutoff would give a negative age. The record is protected with no age
  // instead of being counted as new.
  memory("future", "candidate", kPlanningCutoff + 1);
  memory("now_superseded", "superseded", kPlanningCutoff);
  memory("archived", "archived", kPlanningCutoff - 400 * kPlanningDay);
  memory("live", "active", 0);
  // Stamp 0 is valid by itself, as a candidate with it is eligible in the stored-run test. This
  // row is protected only because of the unknown state it gets below.
  memory("odd", "candidate", 0);
  memory("no_stamp", "archived", 0);
  // The other two stamps remain, which shows that an archived memory is aged by archived_at with
  // no fallback to created_at or updated_at.
  execute("UPDATE memories SET archived_at = NULL WHERE memory_id = 'no_stamp'");
  // The table's check refuses an unknown state, so it is lifted for this one update and restored
  // in the same batch to keep later writes checked.
  execute(
      "PRAGMA ignore_check_constraints = ON; UPDATE memories SET lifecycle_state = 'forgotten' "
      "WHERE memory_id = 'odd'; PRAGMA ignore_check_constraints = OFF;");
  const RetentionPlan p = plan().value();
  const std::map<std::string, std::string> expected = {
      {"memory:young", "protected MEMORY_TTL_NOT_EXPIRED 0d"},
      {"memory:aged", "eligible CANDIDATE_TTL_EXPIRED 1d"},
      {"memory:future", "protected RETENTION_TIMESTAMP_INVALID"},
      {"memory:now_superseded", "eligible SUPERSEDED_TTL_EXPIRED 0d"},
      {"memory:archived", "protected NO_TTL_CONFIGURED 400d"},
      {"memory:live", "excluded ACTIVE_MEMORY_EXCLUDED"},
      {"memory:odd", "protected RETENTION_TIMESTAMP_INVALID"},
      {"memory:no_stamp", "protected RETENTION_TIMESTAMP_INVALID"},
  };
  std::map<std::string, std::string> memories = verdicts(p);
  // The policy's own event is stamped after the cutoff.
  EXPECT_EQ(std::erase_if(memories,
                          [](const auto& entry) {
                            // The event's sequence and id are not known in advance, so it is
                            // matched by prefix and verdict. The expected count of 1 also proves
                            // that no other event was planned.
                            return entry.first.starts_with("event:") &&
                                   entry.second == "protected RETENTION_TIMESTAMP_INVALID";
                          }),
            1u);
  EXPECT_EQ(memories, expected);
  EXPECT_EQ(p.summary.eligible, 2u);
  EXPECT_EQ(p.summary.actionable, 2u);
  EXPECT_EQ(p.summary.excluded, 1u);
  // Five memories (young, future, archived, odd, no_stamp) plus the policy's event. With 2
  // eligible and 1 excluded that makes the 9 evaluated.
  EXPECT_EQ(p.summary.protected_, 6u);
  EXPECT_EQ(p.summary.total_evaluated, 9u);
  for (const RetentionPlanItem& item : p.items) {
    // Protected and excluded items carry a state digest too, not just the eligible ones.
    EXPECT_EQ(item.expected_state_sha256->size(), 64u);
    EXPECT_FALSE(item.executed);
  }
}

TEST_F(RetentionPlanning, ProtectsWhatLiveStateReachesAndExcludesTombstones) {
  RetentionPolicy policy = default_retention_policy();
  policy.completed_task_ttl_days = 10;
  policy.superseded_memory_ttl_days = 10;
  policy.event_ttl_days.reset();
  set_policy(policy);
  // Well past both 10-day TTLs, so age alone would make these records eligible and only a
  // reference or a tombstone can hold them back.
  const std::uint64_t old = kPlanningCutoff - 100 * kPlanningDay;
  task("t_young", "completed", kPlanningCutoff - 5 * kPlanningDay);
  task("t_old", "completed", old);
  task("t_free", "completed", old);
  task("t_live", "paused", std::nullopt);
  task("t_bad", "abandoned", std::nullopt);
  // An active memory naming the two completed tasks, superseding a chain of two.
  memory("m_c", "superseded", old);
  // Rows go in from the far end of the chain, so each link names a memory that already exists.
  memory("m_b", "superseded", old, ", supersedes_memory_id", ", 'm_c'");
  memory("m_a", "active", old, ", supersedes_memory_id, task_id", ", 'm_b', 't_young'");
  // The only memory that names t_old. It gets a tombstone below, yet t_old stays protected: a
  // tombstoned active memory still counts as a root.
  memory("m_other", "active", old, ", task_id", ", 't_old'");
  memory("m_loose", "superseded", old);
  execute("UPDATE memories SET supersedes_memory_id = NULL WHERE memory_id = 'm_loose'");
  const std::int64_t seq = append_plain_event();
  // The plan identifies an event as sequence, colon, event id, so both parts are needed for the
  // tombstones and for the lookup in the verdicts.
  const std::string event_id = text("SELECT event_id FROM events WHERE event_seq = " + std::to_string(seq)).value();
  // Tombstones for a paused task, an active memory, and an event by its whole id.
  execute(
      "INSERT INTO retention_runs (run_id, workspace_id, policy_id, mode, started_at, completed_at, cutoff_time, "
      "authenticated_account) "
      "VALUES ('run_x', 'ws_a', 'default', 'plan', '1', '1', '1', 'a');"
      "INSERT INTO retention_executions (execution_id, workspace_id, source_plan_run_id, source_plan_sha256, "
      "authenticated_account, request_id, executed_at) VALUES ('exec_x', 'ws_a', 'run_x', 'x', 'a', 'r', '1');"
      "INSERT INTO evidence_tombstones (workspace_id, record_type, record_id, execution_id, tombstoned_at, "
      "reason_code) VALUES ('ws_a', 'task', 't_live', 'exec_x', '1', 'x'), ('ws_a', 'memory', 'm_other', 'exec_x', "
      "'1', 'x'), ('ws_a', 'event', '" +
      std::to_string(seq) + ":" + event_id +
      "', 'exec_x', '1', 'x'), "
      "('ws_a', 'event', '" +
      event_id + "', 'exec_x', '1', 'x')");
  // The tombstone rows above depend on one another: a tombstone names an execution and the
  // execution names a plan run, hence the order of the inserts.
  const RetentionPlan p = plan().value();
  const std::map<std::string, std::string> v = verdicts(p);
  // The task is both too young and referenced. The age gives the reason code, but the reference is
  // still listed.
  EXPECT_EQ(v.at("task:t_young"), "protected TASK_TTL_NOT_EXPIRED transitive_dependency_graph 5d");
  EXPECT_EQ(v.at("task:t_old"), "protected RETENTION_PROTECTED_BY_REFERENCE transitive_dependency_graph 100d");
  EXPECT_EQ(v.at("task:t_free"), "eligible COMPLETED_TASK_TTL_EXPIRED 100d");
  // A paused task is live and has no finish time, but the tombstone is judged first.
  EXPECT_EQ(v.at("task:t_live"), "excluded RETENTION_ALREADY_TOMBSTONED");
  EXPECT_EQ(v.at("task:t_bad"), "protected RETENTION_TIMESTAMP_INVALID");
  EXPECT_EQ(v.at("memory:m_b"), "protected RETENTION_PROTECTED_BY_REFERENCE transitive_dependency_graph 100d");
  // m_c is reached only through m_b, itself superseded, so protection passes along the whole chain
  // and not just one step from the active memory.
  EXPECT_EQ(v.at("memory:m_c"), "protected RETENTION_PROTECTED_BY_REFERENCE transitive_dependency_graph 100d");
  EXPECT_EQ(v.at("memory:m_loose"), "eligible SUPERSEDED_TTL_EXPIRED 100d");
  EXPECT_EQ(v.at("memory:m_other"), "excluded RETENTION_ALREADY_TOMBSTONED");
  EXPECT_EQ(v.at("event:" + std::to_string(seq) + ":" + event_id), "excluded RETENTION_ALREADY_TOMBSTONED");
  // Plan order: memories, tasks, checkpoints, events, each in query order.
  EXPECT_EQ(p.items.front().record_id, "m_c");
  EXPECT_EQ(p.items.back().record_type, "event");
}

TEST_F(RetentionPlanning, StoresTheRunWithItsDigest) {
  memory("m", "candidate", 0);
  // A leading plus sign is accepted, and the text is kept as given instead of being rewritten as a
  // plain number.
  const RetentionPlan p = plan("+" + std::to_string(kPlanningCutoff)).value();
  EXPECT_TRUE(p.run_id.starts_with("run_"));
  // The prefix of 4 characters and 32 more.
  EXPECT_EQ(p.run_id.size(), 36u);
  EXPECT_EQ(p.evaluated_at, "+" + std::to_string(kPlanningCutoff));
  EXPECT_EQ(p.policy_id, "default");
  const std::optional<RetentionRunRecord> stored =
      run([&](SqliteConnection& c) { return read_retention_run(c, p.run_id); }).value();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->cutoff_time, "+" + std::to_string(kPlanningCutoff));
  EXPECT_EQ(stored->mode, "plan");
  EXPECT_EQ(stored->plan_schema_version, 1u);
  EXPECT_EQ(stored->plan_sha256->size(), 64u);
  EXPECT_EQ(stored->client_label, "cli");
  EXPECT_EQ(stored->request_id, "req-p");
  // Compared as text, so the order of the members counts. The one candidate is stamped at the
  // epoch, far beyond the default 30 days.
  EXPECT_EQ(text("SELECT result_summary_json FROM retention_runs"),
            R"({"eligible":1,"protected":0,"excluded":0,"actionable":1,"total_evaluated":1})");
  // This holds only because no policy was set in this test; set_policy would have left an event.
  EXPECT_EQ(count("SELECT count(*) FROM events"), 0) << "planning appends no event";

  // An empty workspace still stores its run.
  const RetentionPlan empty =
      with_db_plan_retention(db_, "ws_b", {std::nullopt, "octo", std::nullopt, std::nullopt}, roots()).value();
  EXPECT_TRUE(empty.items.empty());
  EXPECT_EQ(count("SELECT count(*) FROM retention_runs WHERE workspace_id = 'ws_b'"), 1);
}

TEST_F(RetentionPlanning, RefusesEvaluationTimesThatDoNotRead) {
  const std::string prefix = "INVALID_ARGUMENT: evaluated_at must be unix epoch timestamp in seconds: ";
  // Nothing is trimmed, and a sign without digits is reported as a bad digit, not as empty. The
  // last value is 2^64, one more than an unsigned 64-bit integer holds.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "cannot parse integer from empty string"},
      {"-5", "invalid digit found in string"},
      {" 5", "invalid digit found in string"},
      {"5x", "invalid digit found in string"},
      {"+", "invalid digit found in string"},
      {"18446744073709551616", "number too large to fit in target type"},
  };
  for (const auto& [at, reason] : cases) EXPECT_EQ(plan(at).error(), prefix + reason) << at;
  EXPECT_TRUE(plan("18446744073709551615"));
  // The one run belongs to the largest accepted value, 2^64 - 1; the six refusals stored nothing.
  EXPECT_EQ(count("SELECT count(*) FROM retention_runs"), 1);
}

// Roots are active memories and tasks in a live status. From them the walk follows superseded
// memories, tasks, checkpoints and events; a record that merely points at something protects
// nothing.
TEST(ReferenceClosure, FollowsLinksFromTheLiveRootsOnly) {
  RetentionCandidates candidates;
  // Only "a" is a root here. It reaches b and then c, which points back to "a", so the walk has to
  // stop at memories already seen. "cand" is not active, and "shout" fails because states are
  // compared with letter case, so t_other stays unreached.
  candidates.memories = {
      {"a", "active", "1", "1", std::nullopt, "t_done", std::nullopt, 99, "b"},
      {"b", "superseded", "1", "1", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "c"},
      {"c", "superseded", "1", "1", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "a"},  // a cycle
      {"cand", "candidate", "1", "1", std::nullopt, "t_other", "chk_other", 5, std::nullopt},
      {"shout", "ACTIVE", "1", "1", std::nullopt, "t_other", std::nullopt, std::nullopt, std::nullopt},
  };
  // t_done is completed and gets in through memory "a", while t_run is a root by its own status.
  // Each brings its checkpoint along. "Paused" with a capital is not a live status.
  candidates.tasks = {{"t_done", "completed", "1", "2", "chk_1"},
                      {"t_other", "completed", "1", "2", "chk_2"},
                      {"t_run", "in_progress", "1", std::nullopt, "chk_3"},
                      {"t_caps", "Paused", "1", std::nullopt, std::nullopt}};
  candidates.checkpoints = {{"chk_1", "t_done", "1", 11}, {"chk_2", "t_other", "1", 12}, {"chk_3", "t_run", "1", 13}};
  candidates.events = {{20, "e20", "t_done", "1"},
                       {21, "e21", "t_other", "1"},
                       {22, "e22", std::nullopt, "1"},
                       {23, "e23", "t_run", "1"}};
  const RetentionReferenceSets sets = compute_reference_closure(candidates);
  EXPECT_EQ(sets.memory_ids, (std::unordered_set<std::string>{"a", "b", "c"}));
  EXPECT_EQ(sets.task_ids, (std::unordered_set<std::string>{"t_done", "t_run"}));
  EXPECT_EQ(sets.checkpoint_ids, (std::unordered_set<std::string>{"chk_1", "chk_3"}));
  // 99 comes from memory "a" although no candidate event has that number, 11 and 13 from the two
  // reached checkpoints, 20 and 23 from events of the reached tasks. Event 22 has no task and
  // stays out.
  EXPECT_EQ(sets.event_seqs, (std::unordered_set<std::int64_t>{99, 11, 20, 13, 23}));

  // The candidate memory and the completed task it names, alone: without a root nothing is
  // reached.
  EXPECT_TRUE(compute_reference_closure({{candidates.memories[3]}, {candidates.tasks[1]}, {}, {}}).task_ids.empty());
}

}  // namespace
}  // namespace tessarune

namespace tessarune {
namespace {

// Adds no helpers; the type gives these tests a suite of their own.
class RetentionRunQueries : public test::TaskStore {};

TEST_F(RetentionRunQueries, ReadRunsBackWithTheirLimitsAndCorruptRows) {
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(with_db_plan_retention(db_, "ws_a", {std::nullopt, "octo", std::nullopt, std::nullopt}, roots()));
  // Runs planned in quick succession could share a start time. Numbering them by rowid gives 1, 2
  // and 3, so the newest is certain.
  execute("UPDATE retention_runs SET started_at = CAST(rowid AS TEXT)");
  EXPECT_EQ(with_db_list_retention_runs(db_, "ws_a", std::nullopt, roots()).value().size(), 3u);
  // A limit of 0 is raised to 1: it yields the newest run, not an empty list.
  const std::vector<RetentionRunRecord> newest = with_db_list_retention_runs(db_, "ws_a", 0, roots()).value();
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0].started_at, "3");
  EXPECT_TRUE(with_db_list_retention_runs(db_, "ws_b", 1000, roots()).value().empty());

  const std::optional<RetentionRunDetail> detail = with_db_get_retention_run(db_, newest[0].run_id, roots()).value();
  ASSERT_TRUE(detail);
  EXPECT_TRUE(detail->actions.empty());
  // An unknown run id is a successful read without a value, not an error.
  EXPECT_FALSE(with_db_get_retention_run(db_, "run_none", roots()).value());

  // A legacy row reads with its defaults; a summary of "{}" fails every read that meets it.
  execute(
      "INSERT INTO retention_runs (run_id, workspace_id, policy_id, mode, started_at, completed_at, cutoff_time, "
      "authenticated_account, result_summary_json) VALUES ('run_old', 'ws_a', 'default', 'execute', '0', '0', '0', "
      "'legacy_unknown', '{\"eligible\":0,\"protected\":0,\"excluded\":0,\"actionable\":0,\"total_evaluated\":0}')");
  // The insert leaves out the newer columns. The outer value() opens the Result, the inner one the
  // optional run.
  const RetentionRunDetail old = with_db_get_retention_run(db_, "run_old", roots()).value().value();
  EXPECT_EQ(old.run.plan_schema_version, 0u);
  EXPECT_FALSE(old.run.policy_persisted);
  const JsonValue json = serialize_retention_run_record(old.run);
  // Absent values are left out of the JSON instead of being written as null.
  EXPECT_FALSE(json.contains("plan_sha256") || json.contains("request_id"));
  execute("UPDATE retention_runs SET result_summary_json = '{}' WHERE run_id = 'run_old'");
  const std::string corrupt = "RETENTION_RUN_CORRUPT: Failed to deserialize result_summary_json: ";
  // One damaged row fails the whole list, although the three other runs still read.
  EXPECT_TRUE(with_db_list_retention_runs(db_, "ws_a", std::nullopt, roots()).error().starts_with(corrupt));
  EXPECT_TRUE(with_db_get_retention_run(db_, "run_old", roots()).error().starts_with(corrupt));
}

}  // namespace
}  // namespace tessarune
