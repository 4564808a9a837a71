// The schema of a new file at the current version: its tables, columns, indexes
// and the rules the database itself enforces.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "harness/db_open.h"
#include "harness_test_support.h"

namespace tessarune::test {
namespace {

std::vector<std::string> column_names(SqliteConnection& connection, const std::string& table) {
  return query_rows(connection, "SELECT name FROM pragma_table_info('" + table + "')");
}

std::vector<std::string> index_names(SqliteConnection& connection, const std::string& table) {
  return query_rows(connection, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = '" + table +
                                    "' AND sql IS NOT NULL ORDER BY name");
}

class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = open_harness_db(dir.file("harness.db"));
    ASSERT_TRUE(db.has_value()) << db.error();
    connection.emplace(open_raw(dir.file("harness.db")));
    exec(*connection, "PRAGMA foreign_keys = ON");
  }

  TempDir dir;
  std::optional<SqliteConnection> connection;
};

TEST_F(SchemaTest, TablesHoldTheirColumnsInOrder) {
  const std::map<std::string, std::vector<std::string>> expected = {
      {"schema_meta", {"version", "applied_at"}},
      {"workspaces",
       {"workspace_id", "name", "canonical_root", "repo_kind", "repo_remote", "default_branch", "stack_tags_json",
        "instruction_refs_json", "created_at", "last_seen_at", "schema_version", "repo_fingerprint",
        "repo_fingerprint_version"}},
      {"tasks",
       {"task_id", "workspace_id", "title", "objective", "status", "baseline_git_state_json", "started_by_json",
        "latest_checkpoint_id", "client_outcome", "client_summary", "created_at", "updated_at", "finished_at"}},
      {"events",
       {"event_seq", "event_id", "workspace_id", "task_id", "timestamp", "kind", "tool_name", "request_id", "status",
        "target_refs_json", "change_id", "before_sha256", "after_sha256", "exit_code", "duration_ms", "summary",
        "client_note", "redaction_json", "checkpoint_id", "operation_id"}},
      {"checkpoints",
       {"checkpoint_id", "workspace_id", "task_id", "checkpoint_seq", "trigger_kind", "snapshot_schema_version",
        "dev_state_json", "journal_event_seq", "journal_health", "observed_summary", "client_note", "created_at"}},
      {"memories",
       {"memory_seq", "memory_id", "workspace_id", "task_id", "checkpoint_id", "category", "key", "content",
        "tags_json", "source_event_seq", "confidence", "provenance_json", "lifecycle_state", "supersedes_memory_id",
        "is_active", "created_at", "updated_at", "archived_at", "archive_reason"}},
      {"governance_policies",
       {"policy_id", "workspace_id", "policy_version", "policy_json", "policy_sha256", "created_at",
        "authenticated_account", "client_label", "change_reason"}},
      {"retention_runs",
       {"run_id", "workspace_id", "policy_id", "mode", "started_at", "completed_at", "authenticated_account",
        "client_label", "cutoff_time", "result_summary_json", "effective_policy_version", "effective_policy_sha256",
        "effective_policy_json", "policy_persisted", "request_id", "plan_schema_version", "plan_sha256"}},
      {"retention_actions",
       {"action_seq", "run_id", "record_type", "record_id", "lifecycle_state", "decision", "reason_code",
        "protected_by_refs_json", "executed", "expected_state_sha256"}},
      {"retention_executions",
       {"execution_id", "workspace_id", "source_plan_run_id", "source_plan_sha256", "authenticated_account",
        "client_label", "request_id", "executed_at", "result_summary_json"}},
      {"evidence_tombstones",
       {"tombstone_id", "workspace_id", "record_type", "record_id", "execution_id", "tombstoned_at", "reason_code"}},
      {"retention_execution_actions",
       {"execution_action_seq", "execution_id", "source_plan_run_id", "source_action_seq", "record_type", "record_id",
        "mutation_kind", "before_state_sha256", "after_state_sha256", "tombstone_id"}},
      {"operations",
       {"operation_id", "request_id", "device_id", "action", "protocol_version", "authority", "state",
        "side_effect_state", "created_at", "updated_at", "started_at", "completed_at", "request_fingerprint",
        "result_snapshot_json", "error_json", "workspace_id", "task_id"}},
      {"operation_request_keys", {"device_id", "request_id", "operation_id", "request_fingerprint", "created_at"}},
      {"workspace_trust_policies", {"workspace_id", "mode", "sandbox_scope", "credential_policy", "updated_at"}},
      {"sqlite_sequence", {"name", "seq"}},
  };
  std::vector<std::string> tables;
  for (const auto& [table, columns] : expected) {
    tables.push_back(table);
    EXPECT_EQ(column_names(*connection, table), columns) << table;
  }
  EXPECT_EQ(query_rows(*connection, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"), tables);
}

TEST_F(SchemaTest, TablesHoldTheirIndexes) {
  const std::map<std::string, std::vector<std::string>> expected = {
      {"workspaces", {"idx_workspaces_canonical_root"}},
      {"tasks", {"idx_tasks_active_workspace", "idx_tasks_status", "idx_tasks_workspace_id"}},
      {"events", {"idx_events_operation_id", "idx_events_request_id", "idx_events_task_seq", "idx_events_workspace_seq"}},
      {"checkpoints", {"idx_checkpoints_task", "idx_checkpoints_workspace"}},
      {"memories",
       {"idx_memories_checkpoint", "idx_memories_pagination", "idx_memories_supersedes", "idx_memories_task",
        "idx_memories_unique_active_key", "idx_memories_workspace_active", "idx_memories_workspace_category",
        "idx_memories_workspace_lifecycle"}},
      {"governance_policies", {"idx_governance_policies_ws_version"}},
      {"retention_runs", {"idx_retention_runs_ws", "idx_retention_runs_ws_run"}},
      {"retention_actions", {"idx_retention_actions_run", "idx_retention_actions_run_seq_rec"}},
      {"retention_executions", {"idx_retention_executions_ws"}},
      {"evidence_tombstones", {"idx_evidence_tombstones_ws"}},
      {"retention_execution_actions", {"idx_retention_execution_actions_exec"}},
      {"operations", {"idx_operations_device_state", "idx_operations_updated_at", "idx_operations_workspace_updated"}},
      {"operation_request_keys", {"idx_op_req_keys_op_id"}},
      {"workspace_trust_policies", {}},
  };
  for (const auto& [table, indexes] : expected) EXPECT_EQ(index_names(*connection, table), indexes) << table;
  // The memories' self-reference survived the rebuild's rename.
  EXPECT_EQ(query_rows(*connection, "SELECT \"table\", \"from\", \"to\", on_delete FROM pragma_foreign_key_list('memories') "
                                    "WHERE \"from\" = 'supersedes_memory_id'"),
            std::vector<std::string>{"memories|supersedes_memory_id|memory_id|SET NULL"});
}

constexpr const char* kSchemaSeed = R"sql(
INSERT INTO workspaces (workspace_id, name, canonical_root, repo_kind, stack_tags_json, instruction_refs_json, created_at, last_seen_at)
  VALUES ('ws1', 'one', '/w/one', 'git', '[]', '[]', '1', '1'), ('ws2', 'two', '/w/two', 'none', '[]', '[]', '1', '1');
INSERT INTO tasks (task_id, workspace_id, title, objective, status, baseline_git_state_json, started_by_json, created_at, updated_at)
  VALUES ('t1', 'ws1', 'T', 'O', 'in_progress', '{}', '{}', '1', '1');
INSERT INTO memories (memory_id, workspace_id, category, key, content, lifecycle_state, is_active, created_at, updated_at)
  VALUES ('m1', 'ws1', 'general', 'k', 'c', 'active', 1, '1', '1'),
         ('m2', 'ws1', 'general', 'k', 'c', 'candidate', 0, '1', '1');
INSERT INTO retention_runs (run_id, workspace_id, policy_id, mode, started_at, completed_at, authenticated_account, cutoff_time)
  VALUES ('run1', 'ws1', 'default', 'plan', '1', '1', 'me', '1');
INSERT INTO retention_actions (run_id, record_type, record_id, decision, reason_code)
  VALUES ('run1', 'memory', 'm2', 'eligible', 'r');
INSERT INTO operations (operation_id, request_id, device_id, action, authority, state, side_effect_state, created_at, updated_at, request_fingerprint, workspace_id, task_id)
  VALUES ('op1', 'req1', 'dev', 'read_file', 'desktop', 'created', 'none', 1, 1, 'f', 'ws2', NULL);
INSERT INTO operation_request_keys (device_id, request_id, operation_id, request_fingerprint, created_at)
  VALUES ('dev', 'req1', 'op1', 'f', 1);
INSERT INTO workspace_trust_policies (workspace_id, mode, sandbox_scope, credential_policy, updated_at)
  VALUES ('ws2', 'guarded', 'workspace', 'local_broker', 1);
)sql";

// Each statement runs on the seeded file in its own savepoint, which is then undone.
struct RuleCase {
  const char* name;
  const char* sql;
  bool accepted;
};

TEST_F(SchemaTest, TheDatabaseEnforcesTheRules) {
  exec(*connection, kSchemaSeed);
  const RuleCase cases[] = {
      {"second in-progress task of a workspace",
       "INSERT INTO tasks (task_id, workspace_id, title, objective, status, baseline_git_state_json, started_by_json, "
       "created_at, updated_at) VALUES ('t2', 'ws1', 'T', 'O', 'in_progress', '{}', '{}', '1', '1')",
       false},
      {"a paused task beside the one in progress",
       "INSERT INTO tasks (task_id, workspace_id, title, objective, status, baseline_git_state_json, started_by_json, "
       "created_at, updated_at) VALUES ('t2', 'ws1', 'T', 'O', 'paused', '{}', '{}', '1', '1')",
       true},
      {"a second active memory of one key", "UPDATE memories SET lifecycle_state = 'active' WHERE memory_id = 'm2'",
       false},
      {"a second inactive memory of one key",
       "INSERT INTO memories (memory_id, workspace_id, category, key, content, lifecycle_state, is_active, "
       "created_at, updated_at) VALUES ('m3', 'ws1', 'general', 'k', 'c', 'archived', 0, '1', '1')",
       true},
      {"deleting a workspace that has tasks", "DELETE FROM workspaces WHERE workspace_id = 'ws1'", false},
      {"confidence above 1", "UPDATE memories SET confidence = 1.5 WHERE memory_id = 'm1'", false},
      {"confidence below 0", "UPDATE memories SET confidence = -0.1 WHERE memory_id = 'm1'", false},
      {"is_active other than 0 or 1", "UPDATE memories SET is_active = 2 WHERE memory_id = 'm2'", false},
      {"a category outside its set", "UPDATE memories SET category = 'misc' WHERE memory_id = 'm2'", false},
      {"a task status outside its set", "UPDATE tasks SET status = 'done'", false},
      {"an operation state outside its set", "UPDATE operations SET state = 'paused'", false},
      {"a credential policy outside its set", "UPDATE workspace_trust_policies SET credential_policy = 'vault'", false},
      {"an execution naming a plan of another workspace",
       "INSERT INTO retention_executions (execution_id, workspace_id, source_plan_run_id, source_plan_sha256, "
       "authenticated_account, request_id, executed_at) VALUES ('x1', 'ws2', 'run1', 'h', 'me', 'r', '1')",
       false},
      {"an execution naming a plan of its own workspace",
       "INSERT INTO retention_executions (execution_id, workspace_id, source_plan_run_id, source_plan_sha256, "
       "authenticated_account, request_id, executed_at) VALUES ('x1', 'ws1', 'run1', 'h', 'me', 'r', '1')",
       true},
      {"a second execution of one plan",
       "INSERT INTO retention_executions (execution_id, workspace_id, source_plan_run_id, source_plan_sha256, "
       "authenticated_account, request_id, executed_at) VALUES ('x1', 'ws1', 'run1', 'h', 'me', 'r', '1'), "
       "('x2', 'ws1', 'run1', 'h', 'me', 'r', '1')",
       false},
      {"an executed action that matches no planned action",
       "INSERT INTO retention_executions (execution_id, workspace_id, source_plan_run_id, source_plan_sha256, "
       "authenticated_account, request_id, executed_at) VALUES ('x1', 'ws1', 'run1', 'h', 'me', 'r', '1'); "
       "INSERT INTO retention_execution_actions (execution_id, source_plan_run_id, source_action_seq, record_type, "
       "record_id, mutation_kind, before_state_sha256, after_state_sha256) "
       "VALUES ('x1', 'run1', 1, 'memory', 'm1', 'noop', 'a', 'b')",
       false},
  };
  for (const RuleCase& c : cases) {
    exec(*connection, "SAVEPOINT rule_case");
    auto outcome = connection->execute_batch(c.sql);
    EXPECT_EQ(outcome.has_value(), c.accepted) << c.name << (outcome ? "" : ": " + outcome.error().display());
    exec(*connection, "ROLLBACK TO rule_case; RELEASE rule_case");
  }
}

TEST_F(SchemaTest, DeleteRulesActOnDependentRows) {
  exec(*connection, kSchemaSeed);
  // A workspace's operations keep their rows; its trust policy goes with it.
  exec(*connection, "DELETE FROM workspaces WHERE workspace_id = 'ws2'");
  EXPECT_EQ(query_rows(*connection, "SELECT operation_id, workspace_id FROM operations"),
            std::vector<std::string>{"op1|NULL"});
  EXPECT_EQ(query_int(*connection, "SELECT COUNT(*) FROM workspace_trust_policies"), 0);
  // An operation's request key goes with it.
  exec(*connection, "DELETE FROM operations WHERE operation_id = 'op1'");
  EXPECT_EQ(query_int(*connection, "SELECT COUNT(*) FROM operation_request_keys"), 0);
  // A memory that another one supersedes: the link is cleared.
  exec(*connection, "UPDATE memories SET supersedes_memory_id = 'm1' WHERE memory_id = 'm2'");
  exec(*connection, "DELETE FROM memories WHERE memory_id = 'm1'");
  EXPECT_EQ(query_rows(*connection, "SELECT memory_id, supersedes_memory_id FROM memories"),
            std::vector<std::string>{"m2|NULL"});
}

}  // namespace
}  // namespace tessarune::test
