/*
 * Reads, moves, cancels and finishes stored operations. Each write runs inside
 * run_store_transaction as an UPDATE that returns the changed row; where the UPDATE's own state
 * condition matches nothing, a second read in the same transaction tells a missing operation from
 * one in the wrong state. The frame leaves a flush mark for the calling thread, which flush_mark()
 * picks up, so it has to be asked on that same thread before its next store call.
 */
#include "operations/operation_store.h"

#include <string>
#include <utility>

#include "operations/operation_store_frame.h"
#include "operations/operation_transitions.h"

namespace tessarune {
namespace {

std::string state_text(OperationState state) { return std::string(operation_state_text(state)); }

// Each write returns the row as written, so that no read follows it.
const std::string kReturningOperation = " RETURNING " + std::string(kOperationColumnsSql);

// Compare-and-set on the stored state; started_at is written only into an empty one.
const std::string kMoveSql =
    "UPDATE operations SET state = ?1, updated_at = ?2, started_at = COALESCE(started_at, ?3) "
    "WHERE operation_id = ?4 AND state = ?5" +
    kReturningOperation;

// Has no condition on the state: cancel_pending_operation checks it first, in the same
// transaction. Run without that check, it would overwrite a finished operation. ?1 serves as both
// completed_at and updated_at.
const std::string kCancelSql =
    "UPDATE operations SET state = 'cancelled', side_effect_state = 'none', completed_at = ?1, "
    "error_json = ?2, updated_at = ?1 WHERE operation_id = ?3" +
    kReturningOperation;

// Accepts any state that is not terminal, so the first finish wins and a later one changes no row.
const std::string kFinishSql =
    "UPDATE operations SET state = ?1, side_effect_state = ?2, completed_at = ?3, result_snapshot_json = ?4, "
    "error_json = ?5, updated_at = ?6 WHERE operation_id = ?7 AND state NOT IN " +
    std::string(kTerminalStatesSqlList) + kReturningOperation;

// The flush mark of the latest reported store call of this thread, and whose it is.
struct ThreadFlushMark {
  std::uint64_t flusher = 0;  // CommitFlusher::identity
  std::uint64_t position = 0;
};
// One mark per thread, not per store: a call on a store with another flusher replaces it, and the
// first store then falls back to everything committed.
thread_local ThreadFlushMark thread_flush_mark;

// An empty name also stands for a lock that could not be taken; open_reader answers both with no
// reader.
std::string database_file(const SharedSqliteConnection& connection) {
  auto name = connection->run([](SqliteConnection& db) { return db.file_name(); });
  return name ? *name : std::string();
}

// A reader for a database in a file; none otherwise, or when it cannot be opened.
SharedSqliteConnection open_reader(const std::string& file) {
  if (file.empty()) return nullptr;
  Result<SharedSqliteConnection> reader = open_operations_reader(file);
  // A failed open is not reported: reads then go through the store's own connection.
  return reader ? std::move(*reader) : nullptr;
}

}  // namespace

// Moving to running at 5000 fills an empty started_at with 5000; entering running again at 9000
// sets updated_at to 9000 but COALESCE keeps 5000. For any other target ?3 is null, so started_at
// stays as it is.
Result<std::optional<OperationRecord>> move_operation_row(SqliteConnection& db, std::string_view operation_id,
                                                          OperationState from, OperationState to, std::int64_t now) {
  // started_at is written only on the first entry into running.
  const std::optional<std::int64_t> started_at =
      to == OperationState::running ? std::optional<std::int64_t>(now) : std::nullopt;
  return write_operation_row(db, kMoveSql,
                             {state_text(to), now, started_at, std::string(operation_id), state_text(from)});
}

// The identity is stored with the position because a position means something only to the flusher
// that gave it.
void set_thread_flush_mark(const CommitFlusher& flusher, std::uint64_t position) {
  thread_flush_mark = {flusher.identity(), position};
}

void forget_thread_flush_mark() { thread_flush_mark = {}; }

OperationStore::OperationStore(SharedSqliteConnection connection, std::shared_ptr<CommitFlusher> flusher)
    : connection_(std::move(connection)), flusher_(std::move(flusher)) {
  // Asked through the member, since the parameter has already been moved from.
  const std::string file = database_file(connection_);
  reader_ = open_reader(file);
  // From here on flusher_ is never null; the other methods dereference it unchecked.
  if (!flusher_) flusher_ = std::make_shared<CommitFlusher>(file);
}

// With a thread mark of position 40 from this flusher and 45 committed, the answer is 40, so the
// reply does not wait for later commits of other threads. With a mark from another flusher it is
// 45. The returned mark shares ownership of the flusher.
FlushMark OperationStore::flush_mark() const {
  // A thread that has not used this store gets everything committed so far.
  const std::uint64_t position =
      thread_flush_mark.flusher == flusher_->identity() ? thread_flush_mark.position : flusher_->committed();
  return FlushMark{flusher_, position};
}

Failure operation_not_found(std::string_view operation_id) {
  return fail("OPERATION_NOT_FOUND", "Operation '" + std::string(operation_id) + "' not found");
}

Result<std::optional<OperationRecord>> OperationStore::get_operation(std::string_view operation_id) {
  return run_store_read(connection_, reader_, *flusher_,
                        [&](SqliteConnection& db) { return load_operation(db, operation_id); });
}

Result<OperationRecord> OperationStore::transition_operation(std::string_view operation_id, OperationState from,
                                                             OperationState to, std::int64_t now) {
  return run_store_transaction(
      connection_, *flusher_, [&](SqliteConnection& db, SqliteTransaction& transaction) -> Result<OperationRecord> {
        // Skips both the state machine and the comparison with the stored state: the record comes
        // back in whatever state it is stored, so a caller that depends on the state must look at
        // it.
        if (from == to) {
          std::optional<OperationRecord> stored = TRY(load_operation(db, operation_id));
          if (!stored) return operation_not_found(operation_id);
          // Ends the transaction here so that the frame finds none open, commits nothing and takes
          // everything committed so far as the flush mark.
          transaction.rollback();  // nothing to write
          return std::move(*stored);
        }
        // A move the state machine forbids fails before any SQL is run, even when the id does not
        // exist.
        TRY_STATUS(check_operation_transition(from, to));
        std::optional<OperationRecord> moved = TRY(move_operation_row(db, operation_id, from, to, now));
        if (moved) return std::move(*moved);
        // The immediate transaction keeps other writers out, so this read sees the same row that
        // the UPDATE refused. For a move from queued to running on a cancelled operation, the
        // message reads "is in state 'cancelled', expected 'queued'".
        std::optional<OperationRecord> stored = TRY(load_operation(db, operation_id));
        if (!stored) return operation_not_found(operation_id);
        return fail("OPERATION_STATE_CONFLICT", "Operation '" + std::string(operation_id) + "' is in state '" +
                                                    state_text(stored->state) + "', expected '" + state_text(from) +
                                                    "'");
      });
}

// Reading, checking and writing share one immediate transaction, so the operation cannot start
// running between the check and the UPDATE. Every state that is neither terminal nor running can
// be cancelled.
Result<OperationRecord> OperationStore::cancel_pending_operation(std::string_view operation_id, std::int64_t now) {
  return run_store_transaction(
      connection_, *flusher_, [&](SqliteConnection& db, SqliteTransaction&) -> Result<OperationRecord> {
        std::optional<OperationRecord> stored = TRY(load_operation(db, operation_id));
        if (!stored) return operation_not_found(operation_id);
        if (is_terminal_operation_state(stored->state))
          return fail("CANCEL_TOO_LATE", "Operation is already in a terminal state");
        if (stored->state == OperationState::running)
          return fail("CANCEL_TOO_LATE", "Operation is already running and cannot be cancelled synchronously");
        const std::string error_json = serialize_operation_error(
            OperationError{.code = "CANCELLED", .message = "Operation was cancelled before execution"});
        std::optional<OperationRecord> cancelled =
            TRY(write_operation_row(db, kCancelSql, {now, error_json, operation_id}));
        // The row was read just before in this transaction, so an empty answer is treated as a
        // storage failure, which makes the frame roll back.
        if (!cancelled) return fail("OPERATION_STORAGE_UNAVAILABLE", "Failed to read cancelled record");
        return std::move(*cancelled);
      });
}

Result<OperationRecord> OperationStore::finish_operation(std::string_view operation_id, const OperationFinish& finish,
                                                         std::int64_t updated_at) {
  // Checked before the lock, so it is reported even when the lock is poisoned.
  if (!is_terminal_operation_state(finish.state))
    return fail("OPERATION_STATE_CONFLICT", "Finish requires a terminal state, got '" + state_text(finish.state) + "'");
  // Without an error, null is bound and the UPDATE clears any error_json stored earlier; a missing
  // result snapshot does the same to its column.
  const std::optional<std::string> error_json =
      finish.error ? std::optional<std::string>(serialize_operation_error(*finish.error)) : std::nullopt;

  return run_store_transaction(
      connection_, *flusher_, [&](SqliteConnection& db, SqliteTransaction&) -> Result<OperationRecord> {
        // The values follow ?1 to ?7 of kFinishSql by position, so both must change together. A
        // failure here rolls back, which lets the operation task repeat the whole call when the
        // store was busy.
        std::optional<OperationRecord> finished = TRY(write_operation_row(
            db, kFinishSql,
            {state_text(finish.state), std::string(side_effect_state_text(finish.side_effect_state)),
             finish.completed_at, finish.result_snapshot_json, error_json, updated_at, operation_id}));
        if (finished) return std::move(*finished);
        // No row changed: either the id is unknown or the operation had already ended. Finishing a
        // cancelled operation as completed leaves it cancelled and reports that state.
        std::optional<OperationRecord> stored = TRY(load_operation(db, operation_id));
        if (!stored) return operation_not_found(operation_id);
        return fail("OPERATION_STATE_CONFLICT", "Operation '" + std::string(operation_id) +
                                                    "' is already in terminal state '" + state_text(stored->state) +
                                                    "'");
      });
}

}  // namespace tessarune
