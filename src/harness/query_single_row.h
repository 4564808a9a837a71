#pragma once
// The runner of every one-row lookup: compile the text, bind the parameters, step
// once and map the first row. The statement is finalised whatever the outcome.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "harness/db_error.h"
#include "harness/sql_value.h"
#include "harness/sqlite_connection.h"
#include "harness/sqlite_row.h"

namespace tessarune {

// `map` receives the first result row and returns a DbResult<T>. No row gives the
// no-rows failure; only the first row is ever read.
template <class Map>
auto query_single_row(SqliteConnection& connection, std::string_view sql, const SqlParams& params, Map&& map)
    -> std::invoke_result_t<Map, const SqliteRow&> {
  SqliteStatement statement = TRY_DB(connection.prepare(sql));
  TRY_DB_STATUS(statement.bind(params));
  if (!TRY_DB(statement.step())) return DbFailure(DbError::no_rows());
  const SqliteRow row = statement.row();
  return map(row);
}

// The same for a lookup that may find nothing: no row gives an empty optional.
template <class Map>
auto query_optional_row(SqliteConnection& connection, std::string_view sql, const SqlParams& params, Map&& map)
    -> DbResult<std::optional<typename std::invoke_result_t<Map, const SqliteRow&>::value_type>> {
  SqliteStatement statement = TRY_DB(connection.prepare(sql));
  TRY_DB_STATUS(statement.bind(params));
  if (!TRY_DB(statement.step())) return std::nullopt;
  const SqliteRow row = statement.row();
  return TRY_DB(map(row));
}

// Mappings of a row's first column, for the lookups that answer one value.
inline DbResult<std::string> first_column_text(const SqliteRow& row) { return row.text(0); }
inline DbResult<std::int64_t> first_column_int64(const SqliteRow& row) { return row.int64(0); }
inline DbResult<bool> first_column_boolean(const SqliteRow& row) { return row.boolean(0); }
inline DbResult<std::uint64_t> first_column_count(const SqliteRow& row) { return row.count(0); }

}  // namespace tessarune
