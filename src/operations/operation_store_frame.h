#pragma once
// The frame every operations-store call runs in: the store's lock, then (for calls
// that may write) one transaction that is committed only on success.
//
// Transactions begin with "BEGIN IMMEDIATE": the harness connection writes the same
// file, and a deferred transaction that reads and then writes would fail at once
// with a busy error instead of waiting for the busy timeout.
//
// Commits are not synced here: each is noted with the store's flusher, and the call
// leaves, for its own thread, the flush mark of what it read or wrote (see
// OperationStore::flush_mark), which every reply about it waits for.
//
// Reads that need no transaction may run on the store's reader connection, which WAL
// lets read the latest commit while the store's own connection writes. Its flush mark
// is taken after the read and counts a commit from the moment it begins (see
// CommitFlusher::begin_commit), so it covers whatever the read could have seen.

#include <cstdint>
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>

#include "harness/commit_flusher.h"
#include "harness/db_open.h"
#include "harness/sqlite_transaction.h"
#include "operations/operation_rows.h"
#include "records/result.h"

namespace tessarune {

inline Failure operation_store_poisoned() { return fail("OPERATION_STORAGE_UNAVAILABLE", "Mutex poisoned"); }

// Sets the calling thread's flush mark for `flusher` (read by OperationStore::flush_mark).
void set_thread_flush_mark(const CommitFlusher& flusher, std::uint64_t position);

// Whether a call's outcome is ever reported: the purge's is not, so it leaves the
// thread's flush mark as it was.
enum class StoreOutcome { reported, unreported };

// Runs work(connection) with no transaction: on the store's connection when its lock
// is free (its cache holds what the writes touched), else on the reader connection
// (when there is one), so that a read never queues behind a write. What it read may
// come from any commit begun so far.
template <class Work>
auto run_store_read(const SharedSqliteConnection& connection, const SharedSqliteConnection& reader,
                    CommitFlusher& flusher, Work&& work) -> std::invoke_result_t<Work, SqliteConnection&> {
  using Outcome = std::invoke_result_t<Work, SqliteConnection&>;
  auto read = [&](SqliteConnection& db) -> Outcome {
    Outcome result = work(db);
    set_thread_flush_mark(flusher, flusher.committed());
    return result;
  };
  // A poisoned store lock fails reads too, whichever connection would serve them.
  if (connection->poisoned()) return operation_store_poisoned();
  std::optional<std::expected<Outcome, LockPoisoned>> outcome;
  if (reader) outcome = connection->try_run(read);
  if (!outcome) outcome = reader ? reader->run(read) : connection->run(read);
  if (!*outcome) return operation_store_poisoned();
  return std::move(**outcome);
}

// Inside a store transaction: moves the operation from `from` to `to` when it is
// stored as `from` (the state machine is not consulted); entering running the first
// time sets started_at to `now`. The row as moved; none when it is not stored as `from`.
Result<std::optional<OperationRecord>> move_operation_row(SqliteConnection& db, std::string_view operation_id,
                                                          OperationState from, OperationState to, std::int64_t now);

// Keeps the flusher told of a commit under way until it has ended, however it ends.
class CommitUnderWay {
 public:
  explicit CommitUnderWay(CommitFlusher& flusher) : flusher_(flusher), position_(flusher.begin_commit()) {}
  ~CommitUnderWay() { flusher_.end_commit(position_); }
  CommitUnderWay(const CommitUnderWay&) = delete;
  CommitUnderWay& operator=(const CommitUnderWay&) = delete;
  std::uint64_t position() const { return position_; }

 private:
  CommitFlusher& flusher_;
  std::uint64_t position_;
};

// Runs work(connection, transaction) under the lock inside one transaction. A
// failure rolls everything back; on success the transaction is committed, unless
// the work already ended it (a call that decided to write nothing rolls back).
template <class Work>
auto run_store_transaction(const SharedSqliteConnection& connection, CommitFlusher& flusher, Work&& work,
                           StoreOutcome outcome_kind = StoreOutcome::reported)
    -> std::invoke_result_t<Work, SqliteConnection&, SqliteTransaction&> {
  using Outcome = std::invoke_result_t<Work, SqliteConnection&, SqliteTransaction&>;
  auto outcome = connection->run([&](SqliteConnection& db) -> Outcome {
    auto transaction = SqliteTransaction::begin_immediate(db);
    if (!transaction) return operation_storage_failure(transaction.error());
    Outcome result = work(db, *transaction);
    if (!result) return result;
    std::uint64_t position = 0;
    if (db.in_transaction()) {
      CommitUnderWay commit(flusher);
      if (auto committed = transaction->commit(); !committed) return operation_storage_failure(committed.error());
      position = commit.position();
    } else {
      position = flusher.committed();  // nothing written: what was read may come from any commit so far
    }
    if (outcome_kind == StoreOutcome::reported) set_thread_flush_mark(flusher, position);
    return result;
  });
  if (!outcome) return operation_store_poisoned();
  return std::move(*outcome);
}

}  // namespace tessarune
