// Idempotent creation of operations: one row per (device, request_id), guarded by
// the request key that remembers which operation and fingerprint first used it.

#include <string>
#include <utility>

#include "harness/query_single_row.h"
#include "operations/operation_store.h"
#include "operations/operation_store_frame.h"

namespace tessarune {
namespace {

// Two text columns of a row: (operation_id, fingerprint) of a request key, or
// (request_id, fingerprint) of an operation.
DbResult<std::pair<std::string, std::string>> two_texts(const SqliteRow& row) {
  std::string first = TRY_DB(row.text(0));
  std::string second = TRY_DB(row.text(1));
  return std::pair(std::move(first), std::move(second));
}

// The queued field stays unset even when queue_at was given: a repeated request answers the stored
// operation in whatever state it has and moves nothing.
OperationCreateOutcome existing(OperationRecord record) {
  return OperationCreateOutcome{.kind = OperationCreateOutcome::Kind::existing, .record = std::move(record)};
}

// The new operation as inserted, then its request key.
Result<OperationRecord> insert_operation(SqliteConnection& db, const NewOperation& operation) {
  // Built once, on the first call. Nine values fill seventeen columns: ?6 is used twice, so
  // created_at and updated_at start equal, and the fixed texts start the row in state created with
  // side effects none. RETURNING hands the stored row back without a second read.
  static const std::string insert_sql =
      "INSERT INTO operations (operation_id, request_id, device_id, action, protocol_version, authority, state, "
      "side_effect_state, created_at, updated_at, started_at, completed_at, request_fingerprint, "
      "result_snapshot_json, error_json, workspace_id, task_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 'desktop', 'created', 'none', ?6, ?6, NULL, NULL, ?7, NULL, NULL, ?8, ?9) "
      "RETURNING " +
      std::string(kOperationColumnsSql);
  // The list order is the numbering ?1 to ?9, so it must change together with the statement.
  std::optional<OperationRecord> inserted = TRY(write_operation_row(
      db, insert_sql,
      {operation.operation_id, operation.request_id, operation.device_id, operation.action,
       static_cast<std::int64_t>(operation.protocol_version), operation.created_at, operation.request_fingerprint,
       operation.workspace_id, operation.task_id}));
  if (!inserted) return fail("OPERATION_STORAGE_UNAVAILABLE", "Failed to load inserted operation record");
  // create_operation looks for this key first. It lets a retry be recognised by device and
  // request_id even when the retry brings another operation_id.
  auto keyed = db.execute(
      "INSERT INTO operation_request_keys (device_id, request_id, operation_id, request_fingerprint, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5)",
      {operation.device_id, operation.request_id, operation.operation_id, operation.request_fingerprint,
       operation.created_at});
  if (!keyed) return operation_storage_failure(keyed.error());
  return std::move(*inserted);
}

}  // namespace

// Looks for the request key, then for the operation id, and inserts only when both lookups find no
// row. Lookups and writes share one store transaction. With queue_at, the new operation also moves
// on to queued, stamped with that time.
Result<OperationCreateOutcome> OperationStore::create_operation(const NewOperation& operation,
                                                                std::optional<std::int64_t> queue_at) {
  return run_store_transaction(
      connection_, *flusher_,
      [&](SqliteConnection& db, SqliteTransaction& transaction) -> Result<OperationCreateOutcome> {
        // A known request: the same content answers the stored operation.
        auto request_key = query_single_row(db,
                                            "SELECT operation_id, request_fingerprint FROM operation_request_keys "
                                            "WHERE device_id = ?1 AND request_id = ?2",
                                            {operation.device_id, operation.request_id}, two_texts);
        if (request_key) {
          const auto& [stored_operation_id, stored_fingerprint] = *request_key;
          // If a device's request r1 with fingerprint A was stored as op1, then r1 with A and a
          // new id op2 answers op1, while r1 with fingerprint B is refused.
          if (stored_fingerprint != operation.request_fingerprint)
            return fail("IDEMPOTENCY_CONFLICT", "request_id was already used with a different request fingerprint");
          std::optional<OperationRecord> stored = TRY(load_operation(db, stored_operation_id));
          if (!stored)
            return fail("OPERATION_STORAGE_UNAVAILABLE", "Operation record missing for existing request key");
          transaction.rollback();  // nothing to write
          return existing(std::move(*stored));
        }
        // Only no_rows means that the request is new. After any other error that is unknown, and
        // going on could try to insert a second operation for it.
        if (request_key.error().kind != DbErrorKind::no_rows) return operation_storage_failure(request_key.error());

        // A known operation id must carry the same request and content.
        auto identity =
            query_single_row(db, "SELECT request_id, request_fingerprint FROM operations WHERE operation_id = ?1",
                             {operation.operation_id}, two_texts);
        if (identity) {
          const auto& [stored_request_id, stored_fingerprint] = *identity;
          // If op1 was stored for request r1, a request r2 that has no key yet but brings op1 ends
          // here instead of being answered with r1's operation.
          if (stored_request_id != operation.request_id || stored_fingerprint != operation.request_fingerprint) {
            return fail("OPERATION_STATE_CONFLICT",
                        "Operation ID '" + operation.operation_id + "' already exists with conflicting identity");
          }
          std::optional<OperationRecord> stored = TRY(load_operation(db, operation.operation_id));
          if (!stored) return fail("OPERATION_STORAGE_UNAVAILABLE", "Operation record missing");
          transaction.rollback();  // nothing to write
          return existing(std::move(*stored));
        }
        if (identity.error().kind != DbErrorKind::no_rows) return operation_storage_failure(identity.error());

        OperationRecord created = TRY(insert_operation(db, operation));
        std::optional<OperationRecord> queued;
        if (queue_at) {
          // The expected state is created, which the insert above has just written in this same
          // transaction.
          queued = TRY(move_operation_row(db, operation.operation_id, OperationState::created, OperationState::queued,
                                          *queue_at));
          if (!queued) return fail("OPERATION_STORAGE_UNAVAILABLE", "Failed to load queued operation record");
        }
        // The record field keeps the state created even when the row has already moved on; queued
        // then holds the later record, so the caller gets both steps.
        return OperationCreateOutcome{
            .kind = OperationCreateOutcome::Kind::created, .record = std::move(created), .queued = std::move(queued)};
      });
}

}  // namespace tessarune
