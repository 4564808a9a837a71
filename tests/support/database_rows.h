#pragma once
// Rows of a real SQLite database as text, for tests that compare a database before
// and after something that must leave it unchanged.

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness/sqlite_connection.h"

namespace tessarune::testing {

// Every row of a query, each column rendered as text ("NULL" for NULL), joined by "|".
inline std::vector<std::string> query_rows(SqliteConnection& connection, const std::string& sql) {
  auto statement = connection.prepare(sql);
  if (!statement) throw std::runtime_error(statement.error().display());
  std::vector<std::string> rows;
  while (true) {
    auto has_row = statement->step();
    if (!has_row) throw std::runtime_error(has_row.error().display());
    if (!*has_row) break;
    SqliteRow row = statement->row();
    std::string line;
    for (int i = 0; i < row.column_count(); ++i) {
      if (i > 0) line += "|";
      switch (row.storage_class(i)) {
        case StorageClass::null: line += "NULL"; break;
        case StorageClass::integer: line += std::to_string(*row.int64(i)); break;
        case StorageClass::real: line += std::to_string(*row.real(i)); break;
        default: line += row.text(i).value_or("<blob>"); break;
      }
    }
    rows.push_back(line);
  }
  return rows;
}

// "<table>: <row>" for every row of every table but those named in `skipped`, and
// the AUTOINCREMENT counters.
inline std::vector<std::string> dump_tables(SqliteConnection& connection,
                                            const std::vector<std::string>& skipped = {}) {
  std::vector<std::string> rows;
  for (const std::string& table : query_rows(
           connection, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name")) {
    if (std::find(skipped.begin(), skipped.end(), table) != skipped.end()) continue;
    for (const std::string& row : query_rows(connection, "SELECT * FROM \"" + table + "\""))
      rows.push_back(table + ": " + row);
  }
  const bool has_counters =
      !query_rows(connection, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence'").empty();
  if (!has_counters) return rows;
  for (const std::string& row : query_rows(connection, "SELECT name, seq FROM sqlite_sequence ORDER BY name"))
    if (std::find(skipped.begin(), skipped.end(), row.substr(0, row.find('|'))) == skipped.end())
      rows.push_back("seq: " + row);
  return rows;
}

}  // namespace tessarune::testing
