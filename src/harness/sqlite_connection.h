#pragma once
// One SQLite connection, closed when it goes out of scope. It is opened without
// SQLite's internal mutex, so its owner serialises every use of it.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "harness/db_error.h"
#include "harness/sql_value.h"
#include "harness/sqlite_statement.h"

struct sqlite3;

namespace tessarune {

class SqliteConnection {
 public:
  // Opens `path` (UTF-8 text) with the SQLite open flags `flags` and the default
  // file-system interface. A failure carries SQLite's message.
  static DbResult<SqliteConnection> open(const std::string& path, int flags);

  SqliteConnection(SqliteConnection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  SqliteConnection& operator=(SqliteConnection&& other) noexcept;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  ~SqliteConnection();

  sqlite3* handle() const { return db_; }

  DbResult<void> set_busy_timeout(int milliseconds);

  // Compiles one statement. A compile failure with SQLite's generic error code and
  // an offset of the token at fault is a SQL input failure naming the whole text.
  DbResult<SqliteStatement> prepare(std::string_view sql);

  // Runs every statement of a multi-statement text in order, skipping result rows.
  DbResult<void> execute_batch(std::string_view sql);

  // Compiles, binds and runs one statement; answers the number of rows it changed.
  DbResult<std::int64_t> execute(std::string_view sql, const SqlParams& params = {});

  // True while a transaction is open on the connection.
  bool in_transaction() const;

  std::int64_t last_insert_rowid() const;

 private:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  // Compiles the first statement of `sql`; `tail` receives the rest of the text.
  DbResult<SqliteStatement> prepare_first(std::string_view sql, std::string_view& tail);

  sqlite3* db_ = nullptr;
};

}  // namespace tessarune
