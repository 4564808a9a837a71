#pragma once
// The frame every operations-store call runs in: the store's lock, then (for calls
// that may write) one transaction that is committed only on success.
//
// Transactions begin with "BEGIN IMMEDIATE": the harness connection writes the same
// file, and a deferred transaction that reads and then writes would fail at once
// with a busy error instead of waiting for the busy timeout.

#include <type_traits>
#include <utility>

#include "harness/db_open.h"
#include "harness/sqlite_transaction.h"
#include "operations/operation_rows.h"
#include "records/result.h"

namespace tessarune {

inline Failure operation_store_poisoned() { return fail("OPERATION_STORAGE_UNAVAILABLE", "Mutex poisoned"); }

// Runs work(connection) under the lock, with no transaction.
template <class Work>
auto run_store_read(const SharedSqliteConnection& connection, Work&& work)
    -> std::invoke_result_t<Work, SqliteConnection&> {
  auto outcome = connection->run(std::forward<Work>(work));
  if (!outcome) return operation_store_poisoned();
  return std::move(*outcome);
}

// Runs work(connection, transaction) under the lock inside one transaction. A
// failure rolls everything back; on success the transaction is committed, unless
// the work already ended it (a call that decided to write nothing rolls back).
template <class Work>
auto run_store_transaction(const SharedSqliteConnection& connection, Work&& work)
    -> std::invoke_result_t<Work, SqliteConnection&, SqliteTransaction&> {
  using Outcome = std::invoke_result_t<Work, SqliteConnection&, SqliteTransaction&>;
  auto outcome = connection->run([&](SqliteConnection& db) -> Outcome {
    auto transaction = SqliteTransaction::begin_immediate(db);
    if (!transaction) return operation_storage_failure(transaction.error());
    Outcome result = work(db, *transaction);
    if (!result || !db.in_transaction()) return result;
    if (auto committed = transaction->commit(); !committed) return operation_storage_failure(committed.error());
    return result;
  });
  if (!outcome) return operation_store_poisoned();
  return std::move(*outcome);
}

}  // namespace tessarune
