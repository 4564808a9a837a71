// Restart recovery: an operation left pending by an earlier process has lost its
// task (and any approval it waited for), so nothing would ever finish it. At
// start-up each one is closed with a terminal state that says what the restart did.

#include <string>
#include <utility>
#include <vector>

#include "operations/operation_store.h"
#include "operations/operation_store_frame.h"
#include "operations/restart_outcome.h"

namespace tessarune {
namespace {

struct PendingOperation {
  std::string operation_id;
  std::string state;
};

DbResult<std::vector<PendingOperation>> list_pending(SqliteConnection& db) {
  SqliteStatement statement = TRY_DB(db.prepare("SELECT operation_id, state FROM operations WHERE state NOT IN " +
                                                std::string(kTerminalStatesSqlList)));
  std::vector<PendingOperation> pending;
  while (TRY_DB(statement.step())) {
    // A row that cannot be read is skipped.
    auto operation_id = statement.row().text(0);
    auto state = statement.row().text(1);
    if (operation_id && state) pending.push_back({std::move(*operation_id), std::move(*state)});
  }
  return pending;
}

}  // namespace

Result<std::vector<OperationRecord>> OperationStore::recover_operations_after_restart(std::int64_t now) {
  Result<std::vector<OperationRecord>> closed = run_store_transaction(
      connection_, *flusher_, [&](SqliteConnection& db, SqliteTransaction&) -> Result<std::vector<OperationRecord>> {
        auto pending = list_pending(db);
        if (!pending) return operation_storage_failure(pending.error());
        std::vector<OperationRecord> recovered;
        for (const PendingOperation& operation : *pending) {
          // A state text that is not known is taken as created.
          const RestartOutcome outcome =
              restart_outcome(parse_operation_state(operation.state).value_or(OperationState::created));
          auto changed = db.execute(
              "UPDATE operations SET state = ?1, side_effect_state = ?2, completed_at = ?3, error_json = ?4, "
              "updated_at = ?3 WHERE operation_id = ?5",
              {std::string(operation_state_text(outcome.state)),
               std::string(side_effect_state_text(outcome.side_effect_state)), now,
               serialize_operation_error(outcome.error), operation.operation_id});
          if (!changed) return operation_storage_failure(changed.error());
          std::optional<OperationRecord> record = TRY(load_operation(db, operation.operation_id));
          if (record) recovered.push_back(std::move(*record));
        }
        return recovered;
      });
  // The list is reported to the Worker later, from another thread: it is made durable here.
  if (closed) TRY_STATUS(wait_flushed(flush_mark()));
  return closed;
}

}  // namespace tessarune
