/*
 * Guards a write transaction with a connection pointer that is non-null while a rollback may still
 * be owed; the free functions turn its database errors into prefixed failures.
 */
#include "harness/sqlite_transaction.h"

namespace tessarune {

DbResult<SqliteTransaction> SqliteTransaction::begin_immediate(SqliteConnection& connection) {
  TRY_DB_STATUS(connection.execute("BEGIN IMMEDIATE"));
  return SqliteTransaction(connection);
}

DbResult<void> SqliteTransaction::commit() {
  TRY_DB_STATUS(connection_->execute("COMMIT"));
  // Cleared after a successful COMMIT only, so a failed one leaves the destructor something to
  // roll back.
  connection_ = nullptr;
  return {};
}

void SqliteTransaction::rollback() {
  if (connection_ == nullptr) return;
  // SQLite rolls back by itself on some errors, and a ROLLBACK would then fail.
  if (connection_->in_transaction()) (void)connection_->execute("ROLLBACK");
  connection_ = nullptr;
}

Result<SqliteTransaction> begin_write_transaction(SqliteConnection& connection) {
  DbResult<SqliteTransaction> transaction = SqliteTransaction::begin_immediate(connection);
  if (!transaction) return db_failure("DB_TX_ERROR: Failed to begin transaction: ", transaction.error());
  return std::move(*transaction);
}

Result<void> commit_write_transaction(SqliteTransaction& transaction, std::string_view failure_prefix) {
  DbResult<void> committed = transaction.commit();
  if (!committed) return db_failure(failure_prefix, committed.error());
  return {};
}

}  // namespace tessarune
