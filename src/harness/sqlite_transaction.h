#pragma once
// A write transaction that is rolled back unless it was committed.
//
// Two connections share the database file in WAL mode. A deferred transaction that
// reads and then writes fails at once with a busy error when the other connection
// wrote in between, without waiting for the busy timeout; "BEGIN IMMEDIATE" takes
// the write lock up front (waiting up to the busy timeout), so every transaction
// that may write begins with it.

#include <string_view>
#include <utility>

#include "harness/db_error.h"
#include "harness/sqlite_connection.h"

namespace tessarune {

class SqliteTransaction {
 public:
  static DbResult<SqliteTransaction> begin_immediate(SqliteConnection& connection);

  SqliteTransaction(SqliteTransaction&& other) noexcept
      : connection_(std::exchange(other.connection_, nullptr)) {}
  SqliteTransaction& operator=(SqliteTransaction&&) = delete;
  SqliteTransaction(const SqliteTransaction&) = delete;
  ~SqliteTransaction() { rollback(); }

  // "COMMIT". When it fails the transaction is still open and is rolled back when
  // this object goes out of scope (or by rollback()).
  DbResult<void> commit();

  // "ROLLBACK" when the connection is still inside a transaction; its own failure is ignored.
  void rollback();

 private:
  explicit SqliteTransaction(SqliteConnection& connection) : connection_(&connection) {}

  SqliteConnection* connection_;
};

// The harness stores' write transaction: BEGIN IMMEDIATE, or
// "DB_TX_ERROR: Failed to begin transaction: ..." when it cannot begin.
Result<SqliteTransaction> begin_write_transaction(SqliteConnection& connection);

// COMMIT, or "{failure_prefix}{the database's message}" (the transaction is then
// rolled back when it goes out of scope).
Result<void> commit_write_transaction(SqliteTransaction& transaction, std::string_view failure_prefix);

}  // namespace tessarune
