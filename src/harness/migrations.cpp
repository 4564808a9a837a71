/*
 * Brings a database forward by applying, in ascending order, the schema steps it has not yet
 * recorded. The preamble runs first, because the version query reads schema_meta; the largest
 * version found there sets where the loop starts. Each pass opens a transaction, dispatches on the
 * step number and inserts that number into schema_meta. That table is the only progress kept
 * between runs.
 */
#include "harness/migrations.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>

#include "harness/memory_history_repair.h"
#include "harness/migration_queries.h"
#include "harness/migration_steps.h"
#include "harness/schema_batches.h"
#include "harness/sqlite_transaction.h"
#include "harness/unix_time_text.h"

namespace tessarune {
namespace {

DbResult<void> run_preamble(SqliteConnection& connection) {
  std::string batch = "PRAGMA journal_mode = WAL;\nPRAGMA foreign_keys = ON;\n";
  batch += schema_sql::kSchemaMeta;
  return connection.execute_batch(batch);
}

// Begin, work, record, commit; on any failure the open transaction is rolled back
// and the earlier steps stay committed, so the next opening resumes here.
DbResult<void> run_step_in_transaction(SqliteConnection& connection, std::int64_t version) {
  SqliteTransaction transaction = TRY_DB(SqliteTransaction::begin_immediate(connection));
  TRY_DB_STATUS(apply_migration_step(connection, version));
  // The version row commits together with the step's changes, so neither can exist in the file
  // without the other.
  TRY_DB_STATUS(connection.execute("INSERT INTO schema_meta (version, applied_at) VALUES (?1, ?2)",
                                   {version, current_unix_seconds_text()}));
  return transaction.commit();
}

}  // namespace

DbResult<void> apply_migration_step(SqliteConnection& connection, std::int64_t version) {
  switch (version) {
    case 1: return connection.execute_batch(schema_sql::kStep1Workspaces);
    case 2: return add_repo_fingerprint_column(connection);
    case 3: return add_repo_fingerprint_version_column(connection);
    case 4: return connection.execute_batch(schema_sql::kStep4TasksAndEvents);
    case 5: return connection.execute_batch(schema_sql::kStep5Checkpoints);
    case 6: return connection.execute_batch(schema_sql::kStep6Memories);
    case 7: return rebuild_memories_table(connection);
    case 8: return repair_memory_history(connection);
    case 9: return connection.execute_batch(schema_sql::kStep9Governance);
    case 10: return backfill_effective_retention_policy(connection);
    case 11: return connection.execute_batch(schema_sql::kStep11RetentionExecution);
    case 12: return add_operations_tables(connection);
    case 13: return connection.execute_batch(schema_sql::kStep13WorkspaceTrustPolicies);
    case 14: return add_legacy_missing_columns(connection);
    // The migration loop stays within 1 to 14, so this is reached only by a direct call with
    // another number, such as 0 or 15.
    default: return DbFailure(DbError::sqlite_failure(SQLITE_ERROR, "Unknown migration step " + std::to_string(version)));
  }
}

DbResult<void> run_migrations_up_to(SqliteConnection& connection, std::int64_t target_version) {
  TRY_DB_STATUS(run_preamble(connection));
  const std::int64_t current = TRY_DB(query_schema_version(connection));
  // A file written by a later program is used as it is.
  if (current >= kCurrentSchemaVersion) return {};
  const std::int64_t last = std::min(target_version, kCurrentSchemaVersion);
  // With version 9 recorded and a target of 12, steps 10, 11 and 12 run; a target of 9 or less
  // runs none. The lower bound of 1 keeps a negative recorded version from starting below the
  // first step.
  for (std::int64_t version = std::max<std::int64_t>(current + 1, 1); version <= last; ++version) {
    TRY_DB_STATUS(run_step_in_transaction(connection, version));
  }
  return {};
}

DbResult<void> run_migrations(SqliteConnection& connection) {
  return run_migrations_up_to(connection, kCurrentSchemaVersion);
}

}  // namespace tessarune
