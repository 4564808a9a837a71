// The one-row lookups of the harness on a seeded file.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "harness/migration_queries.h"
#include "harness/row_queries.h"
#include "harness_test_support.h"

namespace tessarune::test {
namespace {

// One seed fills a database at schema version 14, and the lookups are run against it and compared
// as text. The show overloads turn a value or an error into a string, so found rows, zero counts
// and failures can share one table of cases. The seed's rows are chosen in near-miss pairs:
// another workspace, another state, a missing task. Since events and tombstones are inserted
// without numbers, their order in the seed decides the sequences and ids the tests expect. The
// last test uses a database without tables.
constexpr const char* kSeed = R"sql(
INSERT INTO workspaces (workspace_id, name, canonical_root, repo_kind, stack_tags_json, instruction_refs_json, created_at, last_seen_at)
  VALUES ('ws1', 'one', '/w/one', 'git', '[]', '[]', '1', '1'), ('ws2', 'two', '/w/two', 'none', '[]', '[]', '1', '1');
INSERT INTO tasks (task_id, workspace_id, title, objective, status, baseline_git_state_json, started_by_json, created_at, updated_at)
  VALUES ('t1', 'ws1', 'T', 'O', 'in_progress', '{}', '{}', '1', '1'),
         ('t_empty', 'ws2', 'T', 'O', 'paused', '{}', '{}', '1', '1');
INSERT INTO checkpoints (checkpoint_id, workspace_id, task_id, checkpoint_seq, trigger_kind, dev_state_json, journal_event_seq, journal_health, observed_summary, created_at)
  VALUES ('chk_1', 'ws1', 't1', 1, 'task_start', '{}', 0, 'healthy', 's', '1'),
         ('chk_2', 'ws1', 't1', 2, 'manual', '{}', 0, 'healthy', 's', '2');
INSERT INTO events (event_id, workspace_id, task_id, timestamp, kind, tool_name, status, summary)
  VALUES ('evt_1', 'ws1', 't1', '1', 'read', 'read_file', 'succeeded', 's'),
         ('evt_2', 'ws1', NULL, '1', 'read', 'read_file', 'succeeded', 's'),
         ('evt_3', 'ws1', 't1', '1', 'read', 'read_file', 'succeeded', 's');
INSERT INTO memories (memory_id, workspace_id, category, key, content, lifecycle_state, is_active, created_at, updated_at)
  VALUES ('mem_1', 'ws1', 'general', 'k', 'c', 'active', 1, '1', '1'),
         ('mem_2', 'ws1', 'general', 'k', 'c', 'candidate', 0, '1', '1'),
         ('mem_3', 'ws1', 'decision', 'd', 'c', 'candidate', 0, '1', '1'),
         ('mem_4', 'ws1', 'decision', 'e', 'c', 'superseded', 1, '1', '1');
INSERT INTO retention_runs (run_id, workspace_id, policy_id, mode, started_at, completed_at, authenticated_account, cutoff_time)
  VALUES ('plan_1', 'ws1', 'default', 'plan', '1', '1', 'me', '1'),
         ('plan_2', 'ws1', 'default', 'plan', '1', '1', 'me', '1'),
         ('exec_1', 'ws1', 'default', 'execute', '1', '1', 'me', '1');
INSERT INTO retention_actions (run_id, record_type, record_id, lifecycle_state, decision, reason_code)
  VALUES ('plan_1', 'memory', 'mem_2', 'candidate', 'eligible', 'r'),
         ('plan_2', 'memory', 'mem_1', 'active', 'eligible', 'r'),
         ('plan_2', 'memory', 'mem_3', 'candidate', 'protected', 'r');
INSERT INTO retention_executions (execution_id, workspace_id, source_plan_run_id, source_plan_sha256, authenticated_account, request_id, executed_at)
  VALUES ('x1', 'ws1', 'plan_1', 'h', 'me', 'r', '1');
INSERT INTO evidence_tombstones (workspace_id, record_type, record_id, execution_id, tombstoned_at, reason_code)
  VALUES ('ws1', 'memory', 'general:mem_9', 'x1', '1', 'expired'),
         ('ws1', 'event', 'evt_1', 'x1', '1', 'old');
)sql";

// T cannot be deduced from a lambda passed as std::function, so the overloads below name it
// explicitly. An error never reaches the renderer; it is returned with a prefix that no expected
// value has.
template <class T>
std::string show(const DbResult<T>& result, std::function<std::string(const T&)> render) {
  if (!result) return "error: " + result.error().display();
  return render(*result);
}
std::string show(const DbResult<std::string>& r) {
  return show<std::string>(r, [](const std::string& v) { return v; });
}
// Signed and unsigned results have an overload each, because the lookups return both and DbResult
// types do not convert silently in a call to show.
std::string show(const DbResult<std::int64_t>& r) {
  return show<std::int64_t>(r, [](std::int64_t v) { return std::to_string(v); });
}
std::string show(const DbResult<std::uint64_t>& r) {
  return show<std::uint64_t>(r, [](std::uint64_t v) { return std::to_string(v); });
}
std::string show(const DbResult<bool>& r) {
  return show<bool>(r, [](bool v) { return v ? "true" : "false"; });
}

// The query is kept as a function and runs only when the loop calls it, so the name is at hand to
// label a failure.
struct LookupCase {
  const char* name;
  std::function<std::string(SqliteConnection&)> run;
  std::string expected;
};

TEST(RowQueries, AnswerFromTheSeededFile) {
  TempDir dir;
  SqliteConnection c = open_at_version(dir.file("harness.db"), 14);
  exec(c, kSeed);
  // A lookup of a single row reports a missing row as an error; counts and most existence checks
  // answer 0 or false instead.
  const std::string no_rows = "error: Query returned no rows";
  // Task t1 has checkpoints 1 and 2, so the next is 3; a task without any starts at 1. Its events
  // are numbers 1 and 3, so the last is 3 but the count is 2. mem_4 is superseded yet flagged
  // active, and the flag alone is enough. In plan_2 the eligible row is an active memory and the
  // candidate row is protected, so neither calls for archival: both conditions must hold in one
  // row. Column names are compared with letter case.
  const LookupCase cases[] = {
      {"canonical root", [](auto& c) { return show(query_workspace_canonical_root(c, "ws2")); }, "/w/two"},
      {"canonical root of no workspace", [](auto& c) { return show(query_workspace_canonical_root(c, "nope")); }, no_rows},
      {"task workspace", [](auto& c) { return show(query_task_workspace_id(c, "t1")); }, "ws1"},
      {"checkpoint count", [](auto& c) { return show(query_checkpoint_count(c, "t1")); }, "2"},
      {"checkpoint count without checkpoints", [](auto& c) { return show(query_checkpoint_count(c, "t_empty")); }, "0"},
      {"next checkpoint", [](auto& c) { return show(query_next_checkpoint_seq(c, "t1")); }, "3"},
      {"next checkpoint without checkpoints", [](auto& c) { return show(query_next_checkpoint_seq(c, "t_empty")); }, "1"},
      {"last task event", [](auto& c) { return show(query_last_task_event_seq(c, "t1")); }, "3"},
      {"last task event without events", [](auto& c) { return show(query_last_task_event_seq(c, "t_empty")); }, "0"},
      {"task event count", [](auto& c) { return show(query_task_event_count(c, "t1")); }, "2"},
      {"task workspace for a memory", [](auto& c) { return show(query_task_workspace_for_memory(c, "t_empty")); }, "ws2"},
      {"checkpoint owner",
       [](auto& c) {
         // Both parts of the pair are joined into one string, so a wrong workspace and a wrong
         // task each fail the case.
         auto owner = query_checkpoint_owner(c, "chk_2");
         return owner ? owner->first + "/" + owner->second : "error";
       },
       "ws1/t1"},
      {"event owner with a task",
       [](auto& c) {
         auto owner = query_event_owner(c, 1);
         return owner ? owner->first + "/" + owner->second.value_or("<none>") : "error";
       },
       "ws1/t1"},
      {"event owner without a task",
       [](auto& c) {
         // Event 2 was seeded with a NULL task. The lookup still succeeds, with the task empty,
         // which is different from finding no event.
         auto owner = query_event_owner(c, 2);
         return owner ? owner->first + "/" + owner->second.value_or("<none>") : "error";
       },
       "ws1/<none>"},
      {"active memory", [](auto& c) { return show(query_active_memory_id(c, "ws1", "general", "k")); }, "mem_1"},
      {"active memory of a key without one",
       [](auto& c) { return show(query_active_memory_id(c, "ws1", "decision", "d")); }, no_rows},
      {"memory count", [](auto& c) { return show(query_memory_count(c, "ws1", "candidate", std::nullopt)); }, "2"},
      {"memory count of a category",
       [](auto& c) { return show(query_memory_count(c, "ws1", "candidate", "decision")); }, "1"},
      {"memory state", [](auto& c) { return show(query_memory_lifecycle_state(c, "ws1", "mem_2")); }, "candidate"},
      {"memory state in another workspace",
       [](auto& c) { return show(query_memory_lifecycle_state(c, "ws2", "mem_2")); }, no_rows},
      {"memory active by state", [](auto& c) { return show(query_memory_is_active(c, "ws1", "mem_1")); }, "true"},
      {"memory active by flag", [](auto& c) { return show(query_memory_is_active(c, "ws1", "mem_4")); }, "true"},
      {"memory not active", [](auto& c) { return show(query_memory_is_active(c, "ws1", "mem_3")); }, "false"},
      {"tombstone exists", [](auto& c) { return show(query_tombstone_exists(c, "ws1", "event", "evt_1")); }, "true"},
      {"no tombstone", [](auto& c) { return show(query_tombstone_exists(c, "ws1", "event", "evt_2")); }, no_rows},
      {"plan run exists", [](auto& c) { return show(query_plan_run_exists(c, "plan_1", "ws1")); }, "true"},
      {"an execution run is no plan", [](auto& c) { return show(query_plan_run_exists(c, "exec_1", "ws1")); }, "false"},
      {"a plan of another workspace", [](auto& c) { return show(query_plan_run_exists(c, "plan_1", "ws2")); }, "false"},
      {"plan archives a candidate",
       [](auto& c) { return show(query_plan_needs_memory_archival(c, "plan_1", "ws1")); }, "true"},
      {"plan archives no candidate or superseded memory",
       [](auto& c) { return show(query_plan_needs_memory_archival(c, "plan_2", "ws1")); }, "false"},
      {"schema version", [](auto& c) { return show(query_schema_version(c)); }, "14"},
      {"events table", [](auto& c) { return show(query_events_table_exists(c)); }, "true"},
      {"a table", [](auto& c) { return show(table_exists(c, "operations")); }, "true"},
      {"no table", [](auto& c) { return show(table_exists(c, "nope")); }, "false"},
      {"a column", [](auto& c) { return show(column_exists(c, "events", "client_note")); }, "true"},
      {"no column", [](auto& c) { return show(column_exists(c, "events", "Client_note")); }, "false"},
  };
  // All cases share one connection and only read, so their order does not matter.
  for (const LookupCase& lookup : cases) EXPECT_EQ(lookup.run(c), lookup.expected) << lookup.name;
}

// The stored memory id is "general:mem_9", so it can be asked for whole or by "mem_9", the part
// after the colon. The stored event id has no colon and matches only as a whole.
TEST(RowQueries, TombstonesMatchTheIdOrASuffixAfterAColon) {
  TempDir dir;
  SqliteConnection c = open_at_version(dir.file("harness.db"), 14);
  exec(c, kSeed);
  // Joins three columns so that a test sees which tombstone was found. Ids 1 and 2 follow the
  // order of the seed.
  auto tombstone = [&](const char* type, const char* id) {
    auto found = query_record_tombstone(c, "ws1", type, id);
    if (!found) return "error: " + found.error().display();
    return std::to_string(found->tombstone_id) + "|" + found->execution_id + "|" + found->reason_code;
  };
  EXPECT_EQ(tombstone("memory", "mem_9"), "1|x1|expired");
  // Letter case counts, in the suffix as in the whole id.
  EXPECT_EQ(tombstone("memory", "MEM_9"), "error: Query returned no rows");
  // Differs from the stored id only in the case of the part before the colon, which is enough to
  // miss.
  EXPECT_EQ(tombstone("memory", "GENERAL:mem_9"), "error: Query returned no rows");
  // The asked id is text, not a pattern.
  EXPECT_EQ(tombstone("memory", "mem%9"), "error: Query returned no rows");
  // A backslash before the underscore is looked for literally; treated as an escape, it would have
  // matched mem_9.
  EXPECT_EQ(tombstone("memory", "mem\\_9"), "error: Query returned no rows");
  // As a pattern a lone percent sign would match every memory tombstone.
  EXPECT_EQ(tombstone("memory", "%"), "error: Query returned no rows");
  EXPECT_EQ(tombstone("event", "evt_1"), "2|x1|old");
  EXPECT_EQ(tombstone("memory", "general:mem_9"), "1|x1|expired");
  EXPECT_EQ(tombstone("memory", "mem_1"), "error: Query returned no rows");
  // The same suffix exists, but for a memory: the record type has to match as well.
  EXPECT_EQ(tombstone("event", "mem_9"), "error: Query returned no rows");
}

TEST(RowQueries, FailuresOfMissingTablesAreReported) {
  TempDir dir;
  SqliteConnection c = open_raw(dir.file("empty.db"));
  // The version query passes SQLite's own message on, as there is no meaningful version to return.
  EXPECT_TRUE(show(query_schema_version(c)).starts_with("error: no such table: schema_meta"));
  // Asking whether a table or column exists must work before any table is there, so both answer
  // false and not with an error.
  EXPECT_EQ(show(query_events_table_exists(c)), "false");
  EXPECT_EQ(show(column_exists(c, "events", "client_note")), "false");
}

}  // namespace
}  // namespace tessarune::test
