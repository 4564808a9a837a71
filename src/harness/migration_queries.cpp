#include "harness/migration_queries.h"

#include "harness/query_single_row.h"

namespace tessarune {
namespace {

std::string table_info_sql(std::string_view table) {
  return "PRAGMA table_info(" + std::string(table) + ")";
}

}  // namespace

DbResult<std::int64_t> query_schema_version(SqliteConnection& connection) {
  // MAX over an empty table is NULL, which COALESCE turns into version 0.
  return query_single_row(connection, "SELECT COALESCE(MAX(version), 0) FROM schema_meta", {},
                          first_column_int64);
}

DbResult<bool> query_events_table_exists(SqliteConnection& connection) {
  return query_single_row(connection, "SELECT COUNT(*) > 0 FROM sqlite_master WHERE type='table' AND name='events'",
                          {}, first_column_boolean);
}

DbResult<bool> table_exists(SqliteConnection& connection, std::string_view table) {
  return query_single_row(connection, "SELECT COUNT(*) > 0 FROM sqlite_master WHERE type='table' AND name = ?1",
                          {table}, first_column_boolean);
}

DbResult<bool> column_exists(SqliteConnection& connection, std::string_view table, std::string_view column) {
  SqliteStatement statement = TRY_DB(connection.prepare(table_info_sql(table)));
  while (TRY_DB(statement.step())) {
    if (TRY_DB(statement.row().text(1)) == column) return true;
  }
  // Also the answer for a table that does not exist, as table_info then returns no rows.
  return false;
}

DbResult<std::vector<std::string>> table_column_names(SqliteConnection& connection, std::string_view table,
                                                      UnreadableRows unreadable) {
  SqliteStatement statement = TRY_DB(connection.prepare(table_info_sql(table)));
  std::vector<std::string> names;
  while (TRY_DB(statement.step())) {
    auto name = statement.row().text(1);
    if (name) {
      names.push_back(std::move(*name));
    } else if (unreadable == UnreadableRows::fail) {
      // Under UnreadableRows::skip the name is left out instead, so the caller sees that column as
      // absent.
      return DbFailure(std::move(name).error());
    }
  }
  return names;
}

}  // namespace tessarune
