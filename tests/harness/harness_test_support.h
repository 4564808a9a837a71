#pragma once
// Helpers of the harness database tests: temporary folders, raw connections to real
// files, and databases built at a given schema version from the migration steps.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "harness/migrations.h"
#include "harness/query_single_row.h"
#include "harness/sqlite_connection.h"

#include "support/database_rows.h"
#include "support/temp_dir.h"

namespace tessarune::test {

// A fresh folder with a helper for file names inside it.
class TempDir : public ScratchDir {
 public:
  std::filesystem::path file(const std::string& name) const { return path() / name; }
};

// A connection as the openers make it, without migrations.
inline SqliteConnection open_raw(const std::filesystem::path& path) {
  auto connection = SqliteConnection::open(
      path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!connection) throw std::runtime_error(connection.error().display());
  (void)connection->set_busy_timeout(2000);
  return std::move(*connection);
}

// A connection to a file brought to `version` by the migration steps.
inline SqliteConnection open_at_version(const std::filesystem::path& path, std::int64_t version) {
  SqliteConnection connection = open_raw(path);
  auto migrated = run_migrations_up_to(connection, version);
  if (!migrated) throw std::runtime_error(migrated.error().display());
  return connection;
}

inline void exec(SqliteConnection& connection, const std::string& sql) {
  auto done = connection.execute_batch(sql);
  ASSERT_TRUE(done.has_value()) << done.error().display() << "\n" << sql;
}

inline std::int64_t query_int(SqliteConnection& connection, const std::string& sql) {
  auto value = query_single_row(connection, sql, {}, first_column_int64);
  if (!value) throw std::runtime_error(value.error().display() + " in " + sql);
  return *value;
}

inline std::optional<std::string> query_text(SqliteConnection& connection, const std::string& sql,
                                             const SqlParams& params = {}) {
  auto value = query_single_row(connection, sql, params, [](const SqliteRow& row) { return row.optional_text(0); });
  if (!value) throw std::runtime_error(value.error().display() + " in " + sql);
  return *value;
}

using testing::query_rows;

// The schema versions recorded in schema_meta, ascending.
inline std::vector<std::int64_t> recorded_versions(SqliteConnection& connection) {
  std::vector<std::int64_t> versions;
  for (const std::string& row : query_rows(connection, "SELECT version FROM schema_meta ORDER BY version")) {
    versions.push_back(std::stoll(row));
  }
  return versions;
}

inline std::vector<std::int64_t> versions_from_to(std::int64_t first, std::int64_t last) {
  std::vector<std::int64_t> versions;
  for (std::int64_t v = first; v <= last; ++v) versions.push_back(v);
  return versions;
}

}  // namespace tessarune::test

namespace tessarune::test {

// A description of the whole schema that ignores how it was reached: every table's
// columns, foreign keys and indexes (with their key columns and sort order), and
// the text of every explicitly created index.
inline std::string schema_signature(SqliteConnection& connection) {
  std::string out;
  for (const std::string& table :
       query_rows(connection, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    out += "table " + table + "\n";
    for (const std::string& row : query_rows(connection, "PRAGMA table_info(" + table + ")")) {
      out += "  column " + row + "\n";
    }
    for (const std::string& row : query_rows(connection, "PRAGMA foreign_key_list(" + table + ")")) {
      out += "  foreign key " + row + "\n";
    }
    for (const std::string& index : query_rows(
             connection, "SELECT name || '|' || \"unique\" || '|' || origin || '|' || partial FROM pragma_index_list('" +
                             table + "') ORDER BY name")) {
      out += "  index " + index + "\n";
      const std::string name = index.substr(0, index.find('|'));
      for (const std::string& key :
           query_rows(connection, "SELECT seqno, name, \"desc\", key FROM pragma_index_xinfo('" + name + "')")) {
        out += "    key " + key + "\n";
      }
    }
  }
  for (const std::string& row : query_rows(
           connection, "SELECT name || ': ' || sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name")) {
    out += "index sql " + row + "\n";
  }
  return out;
}

}  // namespace tessarune::test
