#pragma once
// The lookups of the schema migrations: the schema version, and whether a table or
// a column exists.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "harness/db_error.h"
#include "harness/sqlite_connection.h"

namespace tessarune {

// "SELECT COALESCE(MAX(version), 0) FROM schema_meta": 0 for an empty table.
DbResult<std::int64_t> query_schema_version(SqliteConnection& connection);

// Whether a table named "events" exists.
DbResult<bool> query_events_table_exists(SqliteConnection& connection);

// Whether a table of that name exists.
DbResult<bool> table_exists(SqliteConnection& connection, std::string_view table);

// Whether "PRAGMA table_info({table})" names the column, compared byte for byte. It
// answers at the first match; a failure to prepare, step or read a name before that
// is returned. `table` is one of the schema's own table names, never outside input.
DbResult<bool> column_exists(SqliteConnection& connection, std::string_view table, std::string_view column);

enum class UnreadableRows { fail, skip };

// The column names of "PRAGMA table_info({table})" in order. A name that cannot be
// read either fails the call or is skipped; a failing step always fails it.
DbResult<std::vector<std::string>> table_column_names(SqliteConnection& connection, std::string_view table,
                                                      UnreadableRows unreadable);

}  // namespace tessarune
