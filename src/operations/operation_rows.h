#pragma once
// Reading operation rows and reporting storage failures, shared by the operations
// store's calls. Every call runs on the store's connection while its lock is held.

#include <optional>
#include <string>
#include <string_view>

#include "harness/db_error.h"
#include "harness/sqlite_connection.h"
#include "harness/sqlite_row.h"
#include "operations/operation_record.h"
#include "records/result.h"

namespace tessarune {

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

}  // namespace tessarune
