#pragma once
// The durable store of operations, on the second connection to "harness.db". Every
// call takes the store's lock, runs its SQL on the calling thread and, when it may
// write, runs in one transaction committed only on success. get_operation, which
// writes nothing, reads on a connection of its own instead whenever the store's
// connection is busy, so that it never queues behind a write. Failures are returned
// as "CODE: message" texts; the store never reads the clock (callers pass every
// time, in Unix milliseconds) and keeps no record in memory.
//
// Commits are made durable in batches by the store's flusher (see
// harness/commit_flusher.h): whatever reports a state that the store returned, a
// message to the Worker or the start of an action with side effects, first waits
// for the flush mark of the call that returned it (flush_mark()).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/commit_flusher.h"
#include "harness/db_open.h"
#include "records/json/value.h"
#include "records/operation_enums.h"
#include "records/operation_error.h"
#include "records/operation_record.h"
#include "records/result.h"

namespace tessarune {

// What the dispatch intake hands to create_operation.
struct NewOperation {
  std::string operation_id;
  std::string request_id;
  std::string device_id;
  std::string action;
  std::string request_fingerprint;
  std::optional<std::string> workspace_id;
  std::optional<std::string> task_id;
  std::int64_t created_at = 0;  // also the first updated_at
  std::uint32_t protocol_version = 1;
  JsonValue params;  // carried along; the store neither reads nor keeps it
};

// Whether create_operation inserted a new operation or found the request known.
struct OperationCreateOutcome {
  enum class Kind { created, existing };
  Kind kind = Kind::created;
  OperationRecord record;  // as stored (as created, for a new one)
  // A new operation as moved on to queued in the same commit, when that was asked for.
  std::optional<OperationRecord> queued;

  bool created() const { return kind == Kind::created; }
};

// What the operation task hands to finish_operation.
struct OperationFinish {
  OperationState state = OperationState::completed;  // must be terminal
  SideEffectState side_effect_state = SideEffectState::none;
  std::int64_t completed_at = 0;
  std::optional<std::string> result_snapshot_json;  // already bounded and serialised
  std::optional<OperationError> error;
};

// Seven days in milliseconds: terminal operations completed longer ago are purged.
inline constexpr std::int64_t kOperationRetentionMillis = 604'800'000;
// Terminal operations kept per device; the oldest beyond this are purged.
inline constexpr std::uint64_t kTerminalOperationsKeptPerDevice = 1000;

// "OPERATION_NOT_FOUND: Operation '<id>' not found".
Failure operation_not_found(std::string_view operation_id);

// Makes the calling thread one that has made no call on any store yet, for a task
// that starts on a thread an earlier task used.
void forget_thread_flush_mark();

class OperationStore {
 public:
  // Shares `flusher`, the commit flusher of the connection's database file (the
  // harness connection's; without one the store starts its own), and opens the reader
  // connection to the file (none for a database in memory, or when it cannot be
  // opened: reads then wait for the store's connection, as writes do).
  explicit OperationStore(SharedSqliteConnection connection, std::shared_ptr<CommitFlusher> flusher = nullptr);

  // What a reply about the outcome of this thread's latest call on the store (the
  // purge aside) must wait for: that call's commit, or, for a call that wrote
  // nothing, every commit made before it. For a thread that has made no call yet,
  // every commit made so far.
  FlushMark flush_mark() const;
  const std::shared_ptr<CommitFlusher>& flusher() const { return flusher_; }

  // Idempotent by (device, request_id): a known request with the same fingerprint
  // answers the stored operation as existing and writes nothing. With `queue_at`, a
  // new operation is also moved on to queued at that time, in the same commit.
  Result<OperationCreateOutcome> create_operation(const NewOperation& operation,
                                                  std::optional<std::int64_t> queue_at = std::nullopt);

  // None when no operation has that id (not an error).
  Result<std::optional<OperationRecord>> get_operation(std::string_view operation_id);

  // Compare-and-set: moves the operation from `from` to `to` only when it is stored
  // as `from` and the state machine allows the move. Entering running the first
  // time sets started_at to `now`. `from` equal to `to` answers the stored record.
  Result<OperationRecord> transition_operation(std::string_view operation_id, OperationState from,
                                               OperationState to, std::int64_t now);

  // Ends a pending operation that is not running as cancelled.
  Result<OperationRecord> cancel_pending_operation(std::string_view operation_id, std::int64_t now);

  // Writes the outcome of an operation that is not yet terminal.
  Result<OperationRecord> finish_operation(std::string_view operation_id, const OperationFinish& finish,
                                           std::int64_t updated_at);

  // Deletes terminal operations completed more than seven days before `now`, then
  // the oldest terminal operations of every device beyond 1000; answers how many.
  Result<std::uint64_t> purge_operations(std::int64_t now);

  // Closes every operation an earlier process left unfinished; answers the records it changed.
  Result<std::vector<OperationRecord>> recover_operations_after_restart(std::int64_t now);

 private:
  SharedSqliteConnection connection_;
  SharedSqliteConnection reader_;  // for get_operation; may be null
  std::shared_ptr<CommitFlusher> flusher_;
};

using SharedOperationStore = std::shared_ptr<OperationStore>;

}  // namespace tessarune
