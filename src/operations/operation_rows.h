#pragma once
// Reading operation rows and reporting storage failures, shared by the operations
// store's calls. Every call runs on the store's connection while its lock is held.

#include <optional>
#include <string>
#include <string_view>

#include "harness/db_error.h"
#include "harness/sqlite_connection.h"
#include "harness/sqlite_row.h"
#include "records/operation_record.h"
#include "records/result.h"

namespace tessarune {

// The 17 columns of an operations row in the record's field order, for a SELECT or
// a RETURNING clause that read_operation_row maps.
inline constexpr std::string_view kOperationColumnsSql =
    "operation_id, request_id, device_id, action, protocol_version, authority, state, side_effect_state, "
    "created_at, updated_at, started_at, completed_at, request_fingerprint, result_snapshot_json, error_json, "
    "workspace_id, task_id";

// The terminal states as an SQL list, for every statement that names them.
inline constexpr std::string_view kTerminalStatesSqlList =
    "('completed', 'failed', 'denied', 'cancelled', 'approval_expired', 'interrupted')";

// Busy or locked: "OPERATION_STORAGE_BUSY: Operation store is busy"; any other
// failure: "OPERATION_STORAGE_UNAVAILABLE: Database error: <description>".
Failure operation_storage_failure(const DbError& error);

// The 17 columns of one operations row, in the record's field order. A stored
// enumeration text that does not parse fails with the parser's message.
DbResult<OperationRecord> read_operation_row(const SqliteRow& row);

// One operation by its id (through the primary key); none when there is no row,
// any failure as its storage text.
Result<std::optional<OperationRecord>> load_operation(SqliteConnection& connection, std::string_view operation_id);

// Runs a statement that writes at most one operations row and returns it (its
// RETURNING clause lists kOperationColumnsSql): the row as written, or none when
// the statement changed nothing. Any failure as its storage text.
Result<std::optional<OperationRecord>> write_operation_row(SqliteConnection& connection, std::string_view sql,
                                                           const SqlParams& params);

}  // namespace tessarune
