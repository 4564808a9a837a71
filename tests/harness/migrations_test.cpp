// Migrating files from every earlier schema version, and the steps that repair,
// audit or skip work.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/db_open.h"
#include "harness/migration_steps.h"
#include "harness_test_support.h"

namespace tessarune::test {
namespace {

// Builds database files at chosen schema versions, opens them through the harness and checks what
// the migration left behind. A typical test prepares the file over a raw connection inside a
// block, so that connection is closed before open_harness_db runs, and then inspects the result
// through a second raw connection. The evidence is the version list in schema_meta, the schema
// itself and the surviving rows. Failed openings are compared with the complete error text, whose
// fixed prefix is added here.
std::string migration_error(const std::string& cause) {
  return "MIGRATION_ERROR: Failed to run harness schema migrations: " + cause;
}

// Rows a file of the given version can hold, so that migrating it must carry them.
void seed_rows_for_version(SqliteConnection& c, std::int64_t version) {
  // The thresholds add up: version 6 gets the workspace, the task with its event, and the memory,
  // but no retention run. Version 0 gets nothing. The workspace goes in first because the later
  // rows name 'ws1'.
  if (version >= 1) {
    exec(c, "INSERT INTO workspaces (workspace_id, name, canonical_root, repo_kind, stack_tags_json, "
            "instruction_refs_json, created_at, last_seen_at) VALUES ('ws1', 'one', '/w/one', 'git', '[]', '[]', '1', '1')");
  }
  if (version >= 4) {
    exec(c, "INSERT INTO tasks (task_id, workspace_id, title, objective, status, baseline_git_state_json, "
            "started_by_json, created_at, updated_at) VALUES ('t1', 'ws1', 'T', 'O', 'in_progress', '{}', '{}', '1', '1');"
            "INSERT INTO events (event_id, workspace_id, task_id, timestamp, kind, tool_name, status, summary) "
            "VALUES ('evt_1', 'ws1', 't1', '1', 'read', 'read_file', 'succeeded', 'Read a file')");
  }
  // The insert names no memory_seq or lifecycle_state, so it fits the table both before and after
  // the step 7 rebuild. Either way the row must end up with sequence 1 and state 'active'.
  if (version >= 6) {
    exec(c, "INSERT INTO memories (memory_id, workspace_id, category, key, content, is_active, created_at, updated_at) "
            "VALUES ('mem_1', 'ws1', 'general', 'k', 'c', 1, '1', '1')");
  }
  // The run names policy 'default' although no such row is put into governance_policies; step 10
  // must accept that. The effective policy columns are left out, so a run seeded at version 10 or
  // later keeps an empty effective_policy_json.
  if (version >= 9) {
    exec(c, "INSERT INTO retention_runs (run_id, workspace_id, policy_id, mode, started_at, completed_at, "
            "authenticated_account, cutoff_time) VALUES ('run1', 'ws1', 'default', 'plan', '1', '1', 'me', '1')");
  }
}

// Throws instead of using ASSERT_TRUE, because gtest's fatal assertions need a function returning
// void. The file fresh.db stays in the directory, and the caller reads its versions afterwards.
std::string fresh_schema_signature(const TempDir& dir) {
  auto db = open_harness_db(dir.file("fresh.db"));
  if (!db) throw std::runtime_error(db.error());
  SqliteConnection c = open_raw(dir.file("fresh.db"));
  return schema_signature(c);
}

// Compares upgraded files with one created from nothing, so a step whose result differs from the
// fresh schema fails here. The literal 14 is separate from kCurrentSchemaVersion and has to be
// raised with it when a step is added.
TEST(Migrations, EveryEarlierVersionReachesTheCurrentSchema) {
  TempDir dir;
  const std::string expected = fresh_schema_signature(dir);
  {
    SqliteConnection fresh = open_raw(dir.file("fresh.db"));
    EXPECT_EQ(recorded_versions(fresh), versions_from_to(1, 14));
  }
  for (std::int64_t version = 0; version < kCurrentSchemaVersion; ++version) {
    SCOPED_TRACE("from version " + std::to_string(version));
    const auto path = dir.file("v" + std::to_string(version) + ".db");
    {
      SqliteConnection c = open_at_version(path, version);
      // Confirms the starting point first; otherwise a file that was already further along could
      // pass the checks below without being migrated.
      ASSERT_EQ(recorded_versions(c), versions_from_to(1, version));
      seed_rows_for_version(c, version);
    }
    auto db = open_harness_db(path);
    ASSERT_TRUE(db.has_value()) << db.error();
    SqliteConnection c = open_raw(path);
    EXPECT_EQ(recorded_versions(c), versions_from_to(1, 14));
    EXPECT_EQ(schema_signature(c), expected);
    // The expected counts repeat the thresholds of seed_rows_for_version. From version 5, for
    // example, one workspace and one event must survive, with no memory and no retention run.
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM workspaces"), version >= 1 ? 1 : 0);
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM events"), version >= 4 ? 1 : 0);
    EXPECT_EQ(query_rows(c, "SELECT memory_seq, memory_id, lifecycle_state FROM memories"),
              version >= 6 ? std::vector<std::string>{"1|mem_1|active"} : std::vector<std::string>{});
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM retention_runs"), version >= 9 ? 1 : 0);
    // Only runs that existed before step 10 are backfilled.
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM retention_runs WHERE effective_policy_json != ''"),
              version == 9 ? 1 : 0);
  }
}

// The two GLOB patterns work together: the first demands a leading digit from 1 to 9, the second
// rejects a non-digit anywhere. '1700' passes both, '017' fails the first and '17.5' fails the
// second.
TEST(Migrations, AnEmptyFileGetsEveryStepEachWithItsTime) {
  TempDir dir;
  ASSERT_TRUE(open_harness_db(dir.file("harness.db")).has_value());
  SqliteConnection c = open_raw(dir.file("harness.db"));
  EXPECT_EQ(recorded_versions(c), versions_from_to(1, 14));
  // Whole seconds in decimal digits, no sign or leading zero.
  EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM schema_meta WHERE applied_at GLOB '[1-9]*' "
                         "AND applied_at NOT GLOB '*[^0-9]*'"),
            14);
  // SQLite keeps WAL mode in the database file itself, so this separate connection can see it.
  EXPECT_EQ(*query_text(c, "PRAGMA journal_mode"), "wal");
}

TEST(Migrations, AFileOfALaterVersionIsLeftUntouched) {
  TempDir dir;
  const auto path = dir.file("harness.db");
  ASSERT_TRUE(open_harness_db(path).has_value());
  std::vector<std::string> meta_before, schema_before;
  {
    SqliteConnection c = open_raw(path);
    // Version 15 is one above the newest known step. The dropped client_note is a column that step
    // 14 puts back when it is missing, so a repair run by mistake would show up in the schema
    // comparison.
    exec(c, "INSERT INTO schema_meta (version, applied_at) VALUES (15, '99');"
            "CREATE TABLE later_program_table (x TEXT);"
            "ALTER TABLE events DROP COLUMN client_note;");
    // Whole rows are kept, including applied_at, so rewriting a recorded time would be noticed
    // too.
    meta_before = query_rows(c, "SELECT * FROM schema_meta ORDER BY version");
    schema_before = query_rows(c, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
  }
  auto db = open_harness_db(path);
  // A later version is no error: both ways of opening must succeed, and neither may change the
  // file.
  ASSERT_TRUE(db.has_value()) << db.error();
  ASSERT_TRUE(open_operations_db(path).has_value());
  SqliteConnection c = open_raw(path);
  EXPECT_EQ(query_rows(c, "SELECT * FROM schema_meta ORDER BY version"), meta_before);
  EXPECT_EQ(query_rows(c, "SELECT type, name, sql FROM sqlite_master ORDER BY name"), schema_before);
}

TEST(Migrations, OnlyStepsAboveTheLargestRecordedVersionRun) {
  TempDir dir;
  const auto path = dir.file("harness.db");
  {
    // Versions 1, 2 and 5 recorded; the work of 4 and 5 done, step 3 never.
    SqliteConnection c = open_at_version(path, 2);
    // apply_migration_step does the work without recording it, which is why 4 is missing from the
    // expected versions and 5 is inserted by hand.
    ASSERT_TRUE(apply_migration_step(c, 4).has_value());
    ASSERT_TRUE(apply_migration_step(c, 5).has_value());
    exec(c, "INSERT INTO schema_meta (version, applied_at) VALUES (5, '1')");
  }
  ASSERT_TRUE(open_harness_db(path).has_value());
  SqliteConnection c = open_raw(path);
  // With 5 as the largest recorded version, steps 6 to 14 run and the gap stays, giving 1, 2, 5, 6
  // and so on up to 14.
  std::vector<std::int64_t> expected{1, 2};
  for (std::int64_t v = 5; v <= 14; ++v) expected.push_back(v);
  EXPECT_EQ(recorded_versions(c), expected);
  // The column that step 3 would have added is still missing at version 14, so no later step makes
  // up for the gap.
  EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM pragma_table_info('workspaces') WHERE name = 'repo_fingerprint_version'"),
            0);
}

TEST(Migrations, AFailedStepIsRolledBackAndRetriedAtTheNextOpening) {
  TempDir dir;
  const auto path = dir.file("harness.db");
  {
    // A view in the way of step 9's index makes that step fail.
    SqliteConnection c = open_at_version(path, 8);
    exec(c, "CREATE VIEW governance_policies AS SELECT 1 AS workspace_id, 1 AS policy_version");
  }
  auto failed = open_harness_db(path);
  ASSERT_FALSE(failed.has_value());
  // The message is SQLite's own text for an index on a view, placed after the common prefix.
  EXPECT_EQ(failed.error(), migration_error("views may not be indexed"));
  {
    SqliteConnection c = open_raw(path);
    EXPECT_EQ(recorded_versions(c), versions_from_to(1, 8));
    // retention_runs also belongs to step 9, so no part of the failed step may remain while
    // versions 1 to 8 stay recorded.
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'retention_runs'"), 0);
    EXPECT_FALSE(c.in_transaction());
    // With the view gone, the next opening resumes at step 9 and needs no other repair.
    exec(c, "DROP VIEW governance_policies");
  }
  ASSERT_TRUE(open_harness_db(path).has_value());
  SqliteConnection c = open_raw(path);
  EXPECT_EQ(recorded_versions(c), versions_from_to(1, 14));
}

TEST(Migrations, ColumnStepsAddOnlyWhatIsMissing) {
  TempDir dir;
  {
    // Step 2 on a table that already has the column: nothing added, version recorded.
    SqliteConnection c = open_at_version(dir.file("a.db"), 1);
    // SQLite refuses to add a column twice, so step 2 has to look for the column before altering
    // the table.
    exec(c, "ALTER TABLE workspaces ADD COLUMN repo_fingerprint TEXT");
  }
  ASSERT_TRUE(open_harness_db(dir.file("a.db")).has_value());
  {
    SqliteConnection c = open_raw(dir.file("a.db"));
    EXPECT_EQ(recorded_versions(c), versions_from_to(1, 14));
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM pragma_table_info('workspaces') WHERE name = 'repo_fingerprint'"), 1);
  }
  {
    // Step 12 on events that already have operation_id: neither column nor index added.
    SqliteConnection c = open_at_version(dir.file("b.db"), 11);
    exec(c, "ALTER TABLE events ADD COLUMN operation_id TEXT");
  }
  ASSERT_TRUE(open_harness_db(dir.file("b.db")).has_value());
  {
    SqliteConnection c = open_raw(dir.file("b.db"));
    // Step 12 takes the existing column as a sign that its work is done and skips the index as
    // well. A file prepared this way therefore reaches version 14 without idx_events_operation_id.
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_events_operation_id'"), 0);
  }
  {
    // Step 14 on a file written without events.client_note and retention_runs.authenticated_account.
    SqliteConnection c = open_at_version(dir.file("c.db"), 13);
    seed_rows_for_version(c, 13);
    exec(c, "ALTER TABLE events DROP COLUMN client_note; ALTER TABLE retention_runs DROP COLUMN authenticated_account");
  }
  ASSERT_TRUE(open_harness_db(dir.file("c.db")).has_value());
  {
    SqliteConnection c = open_raw(dir.file("c.db"));
    // The seeded value 'me' was lost with the dropped column. When step 14 adds the column again,
    // existing runs get 'legacy_unknown' in its place.
    EXPECT_EQ(query_rows(c, "SELECT run_id, authenticated_account FROM retention_runs"),
              std::vector<std::string>{"run1|legacy_unknown"});
    EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM pragma_table_info('events') WHERE name = 'client_note'"), 1);
  }
  {
    // Step 5 has no check: a column that already exists stops the file at version 4.
    SqliteConnection c = open_at_version(dir.file("d.db"), 4);
    exec(c, "ALTER TABLE events ADD COLUMN checkpoint_id TEXT");
  }
  auto failed = open_harness_db(dir.file("d.db"));
  ASSERT_FALSE(failed.has_value());
  // Unlike steps 2 and 12, step 5 alters the table unconditionally, so SQLite's duplicate column
  // error ends the opening.
  EXPECT_EQ(failed.error(), migration_error("duplicate column name: checkpoint_id"));
}

TEST(Migrations, TheMemoriesRebuildKeepsCreationOrderAndMapsActivity) {
  TempDir dir;
  const auto path = dir.file("harness.db");
  SqliteConnection c = open_at_version(path, 6);
  seed_rows_for_version(c, 1);
  // Insertion order differs from creation order on purpose. Sorted by created_at, 100, 200 and 300
  // give mem_early sequence 1, mem_done 2 and mem_late 3. The old is_active flag decides the
  // state: 1 becomes 'active' and 0 becomes 'archived'.
  exec(c, "INSERT INTO memories (memory_id, workspace_id, category, key, content, tags_json, confidence, is_active, "
          "created_at, updated_at, archived_at, archive_reason) VALUES "
          "('mem_late', 'ws1', 'general', 'k', 'old', '[\"x\"]', 0.5, 0, '300', '301', NULL, NULL),"
          "('mem_early', 'ws1', 'general', 'k', 'new', '[]', 1.0, 1, '100', '101', NULL, NULL),"
          "('mem_done', 'ws1', 'decision', 'd', 'gone', '[]', 1.0, 0, '200', '201', '250', 'user')");
  // Stops right after step 7, so the rebuilt rows can be checked before the later repair changes
  // archive_reason.
  ASSERT_TRUE(run_migrations_up_to(c, 7).has_value());
  EXPECT_EQ(query_rows(c, "SELECT memory_seq, memory_id, lifecycle_state, is_active, supersedes_memory_id, content, "
                          "tags_json, confidence, archived_at, archive_reason FROM memories ORDER BY memory_seq"),
            (std::vector<std::string>{"1|mem_early|active|1|NULL|new|[]|1.000000|NULL|NULL",
                                      "2|mem_done|archived|0|NULL|gone|[]|1.000000|250|user",
                                      "3|mem_late|archived|0|NULL|old|[\"x\"]|0.500000|NULL|NULL"}));
  EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('memories_v7_new', 'idx_memories_created_at')"),
            0);
  // The repair then finds no history for the archived memory without archive time.
  ASSERT_TRUE(run_migrations(c).has_value());
  EXPECT_EQ(*query_text(c, "SELECT archive_reason FROM memories WHERE memory_id = 'mem_late'"),
            "MEMORY_MIGRATION_HISTORY_UNCERTAIN");
  // mem_done already had an archive time and a reason, so the repair must leave its reason alone.
  EXPECT_EQ(*query_text(c, "SELECT archive_reason FROM memories WHERE memory_id = 'mem_done'"), "user");
}

TEST(Migrations, TheMemoriesRebuildCopiesAFinalFormTableAsItIs) {
  TempDir dir;
  SqliteConnection c = open_at_version(dir.file("harness.db"), 14);
  seed_rows_for_version(c, 1);
  // These rows would change if step 7 derived its values again: m_a is older and would come first,
  // and the inactive m_b would become 'archived' instead of 'candidate'. The sequences 7 and 9
  // also show that nothing is renumbered.
  exec(c, "INSERT INTO memories (memory_seq, memory_id, workspace_id, category, key, content, lifecycle_state, "
          "supersedes_memory_id, is_active, created_at, updated_at) VALUES "
          "(7, 'm_b', 'ws1', 'general', 'k', 'c', 'candidate', NULL, 0, '1', '1'),"
          "(9, 'm_a', 'ws1', 'general', 'k', 'c', 'active', 'm_b', 1, '0', '0')");
  ASSERT_TRUE(apply_migration_step(c, 7).has_value());
  EXPECT_EQ(query_rows(c, "SELECT memory_seq, memory_id, lifecycle_state, supersedes_memory_id FROM memories "
                          "ORDER BY memory_seq"),
            (std::vector<std::string>{"7|m_b|candidate|NULL", "9|m_a|active|m_b"}));
}

TEST(Migrations, ThePolicyAuditRefusesRunsOfMissingPoliciesUntilTheyAreGone) {
  TempDir dir;
  const auto path = dir.file("harness.db");
  {
    SqliteConnection c = open_at_version(path, 9);
    seed_rows_for_version(c, 9);  // run1 uses the default policy
    // run2 names a stored policy and can be filled in; run3 names one that exists nowhere, which
    // blocks the whole step.
    exec(c, "INSERT INTO governance_policies (policy_id, workspace_id, policy_version, policy_json, policy_sha256, "
            "created_at, authenticated_account, change_reason) VALUES ('pol_1', 'ws1', 3, '{\"p\":1}', 'abc', '1', 'me', 'r');"
            "INSERT INTO retention_runs (run_id, workspace_id, policy_id, mode, started_at, completed_at, "
            "authenticated_account, cutoff_time) VALUES ('run2', 'ws1', 'pol_1', 'plan', '1', '1', 'me', '1'),"
            "('run3', 'ws1', 'pol_gone', 'execute', '1', '1', 'me', '1')");
  }
  // The second attempt must fail with the same text, since the first one recorded no version and
  // left run3 in place.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto failed = open_harness_db(path);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(),
              migration_error("MIGRATION_AUDIT_POLICY_UNRECOVERABLE: Retention run 'run3' references missing persisted "
                              "policy 'pol_gone' which cannot be recovered from governance_policies"));
  }
  {
    SqliteConnection c = open_raw(path);
    EXPECT_EQ(recorded_versions(c), versions_from_to(1, 9));
    exec(c, "DELETE FROM retention_runs WHERE run_id = 'run3'");
  }
  ASSERT_TRUE(open_harness_db(path).has_value());
  SqliteConnection c = open_raw(path);
  // run1 falls back to the built-in policy, with version 0 and policy_persisted 0. run2 takes
  // version 3 and the hash 'abc' from the stored row; the hash is copied, not computed from the
  // JSON.
  EXPECT_EQ(query_rows(c, "SELECT run_id, effective_policy_version, effective_policy_sha256, policy_persisted "
                          "FROM retention_runs ORDER BY run_id"),
            (std::vector<std::string>{
                "run1|0|fd396e9683a3cd29d102598c487de64536344d62d5eea4eb1f69d5898c181192|0", "run2|3|abc|1"}));
  EXPECT_EQ(*query_text(c, "SELECT effective_policy_json FROM retention_runs WHERE run_id = 'run1'"),
            std::string(kDefaultRetentionPolicyJson));
  // The comparison above uses the same constant on the expected side, so it would not notice an
  // edit to the text. This check catches one that changes its length.
  EXPECT_EQ(kDefaultRetentionPolicyJson.size(), 262u);
  EXPECT_EQ(*query_text(c, "SELECT effective_policy_json FROM retention_runs WHERE run_id = 'run2'"), "{\"p\":1}");
}

}  // namespace
}  // namespace tessarune::test
