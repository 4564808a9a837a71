#include "harness/sqlite_transaction.h"

namespace tessarune {

DbResult<SqliteTransaction> SqliteTransaction::begin_immediate(SqliteConnection& connection) {
  TRY_DB_STATUS(connection.execute("BEGIN IMMEDIATE"));
  return SqliteTransaction(connection);
}

DbResult<void> SqliteTransaction::commit() {
  TRY_DB_STATUS(connection_->execute("COMMIT"));
  connection_ = nullptr;
  return {};
}

void SqliteTransaction::rollback() {
  if (connection_ == nullptr) return;
  if (connection_->in_transaction()) (void)connection_->execute("ROLLBACK");
  connection_ = nullptr;
}

}  // namespace tessarune
