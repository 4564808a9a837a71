// The steps that add a column only when the table lacks it: 2, 3, 12 and 14.

#include <algorithm>

#include "harness/migration_queries.h"
#include "harness/migration_steps.h"
#include "harness/schema_batches.h"

namespace tessarune {
namespace {

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Adds the column with `alter` unless the workspaces table already has it; a
// column name that cannot be read fails the step.
DbResult<void> add_workspaces_column_if_missing(SqliteConnection& connection, std::string_view column,
                                                std::string_view alter) {
  auto names = TRY_DB(table_column_names(connection, "workspaces", UnreadableRows::fail));
  if (contains(names, column)) return {};
  return connection.execute_batch(alter);
}

}  // namespace

DbResult<void> add_repo_fingerprint_column(SqliteConnection& connection) {
  return add_workspaces_column_if_missing(connection, "repo_fingerprint",
                                          "ALTER TABLE workspaces ADD COLUMN repo_fingerprint TEXT;");
}

DbResult<void> add_repo_fingerprint_version_column(SqliteConnection& connection) {
  return add_workspaces_column_if_missing(connection, "repo_fingerprint_version",
                                          "ALTER TABLE workspaces ADD COLUMN repo_fingerprint_version INTEGER;");
}

DbResult<void> add_operations_tables(SqliteConnection& connection) {
  TRY_DB_STATUS(connection.execute_batch(schema_sql::kStep12Operations));
  // A failing existence query counts as a missing events table.
  auto events_exists = query_events_table_exists(connection);
  if (!events_exists || !*events_exists) return {};
  auto names = TRY_DB(table_column_names(connection, "events", UnreadableRows::skip));
  if (contains(names, "operation_id")) return {};
  return connection.execute_batch(schema_sql::kStep12EventsOperationId);
}

DbResult<void> add_legacy_missing_columns(SqliteConnection& connection) {
  if (TRY_DB(table_exists(connection, "events")) && !TRY_DB(column_exists(connection, "events", "client_note"))) {
    TRY_DB_STATUS(connection.execute_batch("ALTER TABLE events ADD COLUMN client_note TEXT;"));
  }
  if (TRY_DB(table_exists(connection, "retention_runs")) &&
      !TRY_DB(column_exists(connection, "retention_runs", "authenticated_account"))) {
    TRY_DB_STATUS(connection.execute_batch(
        "ALTER TABLE retention_runs ADD COLUMN authenticated_account TEXT NOT NULL DEFAULT 'legacy_unknown';"));
  }
  return {};
}

}  // namespace tessarune
