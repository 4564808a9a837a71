// Step 10: every retention run records the policy that was in force. Runs of the
// built-in policy get its text; runs of a stored policy get that policy's row. A
// run naming a stored policy that no longer exists cannot be backfilled, so the
// step refuses to run until that is resolved.

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "harness/migration_queries.h"
#include "harness/migration_steps.h"
#include "harness/query_single_row.h"
#include "harness/schema_batches.h"
#include "platform/sha256.h"

namespace tessarune {
namespace {

constexpr std::string_view kUnrecoverableRunSql =
    "SELECT run_id, policy_id FROM retention_runs r WHERE r.policy_id != 'default' "
    "AND NOT EXISTS (SELECT 1 FROM governance_policies g WHERE g.policy_id = r.policy_id) LIMIT 1";

constexpr std::string_view kBackfillDefaultRunsSql =
    "UPDATE retention_runs SET effective_policy_version = 0, effective_policy_sha256 = ?1, "
    "effective_policy_json = ?2, policy_persisted = 0 WHERE policy_id = 'default'";

constexpr std::string_view kBackfillStoredRunsSql = R"sql(
UPDATE retention_runs SET
  effective_policy_version = (SELECT g.policy_version FROM governance_policies g WHERE g.policy_id = retention_runs.policy_id),
  effective_policy_sha256 = (SELECT g.policy_sha256 FROM governance_policies g WHERE g.policy_id = retention_runs.policy_id),
  effective_policy_json = (SELECT g.policy_json FROM governance_policies g WHERE g.policy_id = retention_runs.policy_id),
  policy_persisted = 1
WHERE policy_id != 'default'
)sql";

// The run and policy of one run whose stored policy is missing, if there is one.
DbResult<std::optional<std::pair<std::string, std::string>>> find_unrecoverable_run(SqliteConnection& connection) {
  using RunAndPolicy = std::pair<std::string, std::string>;
  return query_optional_row(connection, kUnrecoverableRunSql, {}, [](const SqliteRow& row) -> DbResult<RunAndPolicy> {
    return RunAndPolicy{TRY_DB(row.text(0)), TRY_DB(row.text(1))};
  });
}

}  // namespace

DbResult<void> backfill_effective_retention_policy(SqliteConnection& connection) {
  auto names = TRY_DB(table_column_names(connection, "retention_runs", UnreadableRows::fail));
  if (std::find(names.begin(), names.end(), "effective_policy_version") != names.end()) return {};

  if (auto run = TRY_DB(find_unrecoverable_run(connection))) {
    return DbFailure(DbError::sqlite_failure(
        SQLITE_ERROR, "MIGRATION_AUDIT_POLICY_UNRECOVERABLE: Retention run '" + run->first +
               "' references missing persisted policy '" + run->second +
               "' which cannot be recovered from governance_policies"));
  }

  TRY_DB_STATUS(connection.execute_batch(schema_sql::kStep10EffectivePolicyColumns));
  TRY_DB_STATUS(connection.execute(kBackfillDefaultRunsSql,
                                   {sha256_hex(kDefaultRetentionPolicyJson), kDefaultRetentionPolicyJson}));
  TRY_DB_STATUS(connection.execute(kBackfillStoredRunsSql));
  return {};
}

}  // namespace tessarune
