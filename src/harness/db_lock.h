#pragma once
// Locked access to the harness connection: every harness operation runs under the
// connection's mutex, and a poisoned mutex is reported as an ordinary error text.

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <type_traits>

#include "harness/db_open.h"
#include "records/result.h"

namespace tessarune {

inline constexpr std::string_view kDatabaseMutexPoisoned = "DB_LOCK_ERROR: Database mutex poisoned";

// Runs operation(connection) under the connection's mutex and returns its result, a
// Result<T>. A poisoned mutex gives "DB_LOCK_ERROR: Database mutex poisoned" without
// running the operation; an exception escaping the operation poisons the mutex for
// the rest of the process and gives the same text.
template <class Operation>
auto with_harness_connection(const SharedSqliteConnection& connection, Operation&& operation)
    -> std::invoke_result_t<Operation, SqliteConnection&> {
  auto outcome = connection->run(std::forward<Operation>(operation));
  if (!outcome) return fail(std::string(kDatabaseMutexPoisoned));
  return std::move(*outcome);
}

// The same on the handle's connection. Before the lock is let go, the calling thread's
// harness flush mark is raised to cover what the operation wrote or read (see
// harness/harness_commits.h).
template <class Operation>
auto with_harness_db(const HarnessDb& db, Operation&& operation)
    -> std::invoke_result_t<Operation, SqliteConnection&> {
  return with_harness_connection(db.connection, [&](SqliteConnection& connection) {
    auto result = std::forward<Operation>(operation)(connection);
    if (db.commits) db.commits->operation_ended();
    return result;
  });
}

// The same for an operation that records or reports journal health:
// operation(connection, journal_degraded), the flag read while the lock is held.
template <class Operation>
auto with_harness_db_journal_health(const HarnessDb& db, Operation&& operation)
    -> std::invoke_result_t<Operation, SqliteConnection&, bool> {
  return with_harness_db(db, [&](SqliteConnection& connection) {
    const bool degraded = db.journal_degraded && db.journal_degraded->load(std::memory_order_relaxed);
    return std::forward<Operation>(operation)(connection, degraded);
  });
}

// For a read that writes nothing and forms no transaction with other steps (the
// lookups that place a request): runs on the handle's reader connection, so that it
// never waits behind the harness connection's writes (a journal append and its
// commit), and it reads what the last commit before it left. It fails as every harness
// operation does while the harness lock is poisoned, and an exception escaping it
// poisons that lock too. The calling thread's harness flush mark then covers the latest
// harness commit, whatever the read could have seen. Without a reader it is
// with_harness_db.
template <class Operation>
auto with_harness_read(const HarnessDb& db, Operation&& operation)
    -> std::invoke_result_t<Operation, SqliteConnection&> {
  using Outcome = std::invoke_result_t<Operation, SqliteConnection&>;
  if (!db.reader) return with_harness_db(db, std::forward<Operation>(operation));
  if (db.connection->poisoned()) return fail(std::string(kDatabaseMutexPoisoned));
  std::exception_ptr escaped;
  auto outcome = db.reader->run([&](SqliteConnection& connection) -> std::optional<Outcome> {
    try {
      return std::forward<Operation>(operation)(connection);
    } catch (...) {
      escaped = std::current_exception();
      return std::nullopt;
    }
  });
  if (escaped) {
    // As it would have on the harness connection: the lock is poisoned for good.
    (void)db.connection->run([&](SqliteConnection&) -> bool { std::rethrow_exception(escaped); });
    return fail(std::string(kDatabaseMutexPoisoned));
  }
  if (!outcome || !*outcome) return fail(std::string(kDatabaseMutexPoisoned));
  if (db.commits) db.commits->read_elsewhere_ended();
  return std::move(**outcome);
}

// For a wrapper that does part of its work outside the lock (reading a repository):
// a poisoned lock is reported before any of that work starts, as if the whole
// operation ran under it.
inline Result<void> require_usable_harness_lock(const HarnessDb& db) {
  if (db.connection->poisoned()) return fail(std::string(kDatabaseMutexPoisoned));
  return {};
}

}  // namespace tessarune
