/*
 * Maps operations rows to records and database errors to coded failures. load_operation and
 * write_operation_row both pass their statement to query_optional_row with read_operation_row as
 * the mapper, so one function fixes the column order for reads and writes alike. Inside, a failure
 * travels as a DbError; these two turn it into its storage text on the way out.
 */
#include "operations/operation_rows.h"

#include <cstdint>
#include <string>

#include "harness/query_single_row.h"

namespace tessarune {
namespace {

const std::string kSelectOperationSql =
    "SELECT " + std::string(kOperationColumnsSql) + " FROM operations WHERE operation_id = ?1";

// A stored enumeration text read with its parser; a text it refuses is a database failure.
template <class E>
DbResult<E> parse_stored(const SqliteRow& row, int index, Result<E> (*parse)(std::string_view)) {
  // Kept in a local because the parser only gets a view, which must stay valid while it runs.
  std::string text = TRY_DB(row.text(index));
  Result<E> parsed = parse(text);
  if (!parsed) return DbFailure(DbError::sqlite_failure(0, std::move(parsed).error()));
  return *parsed;
}

}  // namespace

// The operation task retries a finish only when the failure text starts with
// OPERATION_STORAGE_BUSY, so changing that code here would end its retries.
Failure operation_storage_failure(const DbError& error) {
  if (error.is_busy_or_locked()) return fail("OPERATION_STORAGE_BUSY", "Operation store is busy");
  return fail("OPERATION_STORAGE_UNAVAILABLE", "Database error: " + error.display());
}

// The indexes are positions in kOperationColumnsSql counted from 0: operation_id is 0,
// workspace_id 15, task_id 16. A column added in the middle of that list shifts every later index
// here. The first column that fails to read ends the mapping, so no half-filled record gets out.
DbResult<OperationRecord> read_operation_row(const SqliteRow& row) {
  OperationRecord record;
  record.operation_id = TRY_DB(row.text(0));
  record.request_id = TRY_DB(row.text(1));
  record.device_id = TRY_DB(row.text(2));
  record.action = TRY_DB(row.text(3));
  record.protocol_version = TRY_DB(row.uint32(4));
  record.authority = TRY_DB(parse_stored(row, 5, parse_operation_authority));
  record.state = TRY_DB(parse_stored(row, 6, parse_operation_state));
  record.side_effect_state = TRY_DB(parse_stored(row, 7, parse_side_effect_state));
  record.created_at = TRY_DB(row.int64(8));
  record.updated_at = TRY_DB(row.int64(9));
  record.started_at = TRY_DB(row.optional_int64(10));
  record.completed_at = TRY_DB(row.optional_int64(11));
  record.request_fingerprint = TRY_DB(row.text(12));
  record.result_snapshot_json = TRY_DB(row.optional_text(13));
  record.error_json = TRY_DB(row.optional_text(14));
  record.workspace_id = TRY_DB(row.optional_text(15));
  record.task_id = TRY_DB(row.optional_text(16));
  return record;
}

Result<std::optional<OperationRecord>> load_operation(SqliteConnection& connection, std::string_view operation_id) {
  auto record = query_optional_row(connection, kSelectOperationSql, {SqlValue(operation_id)}, read_operation_row);
  // Only a failed query gets here; an id without a row passes on as an empty optional.
  if (!record) return operation_storage_failure(record.error());
  return std::move(*record);
}

// An UPDATE whose WHERE matches no row gives an empty optional, not a failure. That alone does not
// say whether the id is missing or the state was wrong; callers find out with load_operation.
Result<std::optional<OperationRecord>> write_operation_row(SqliteConnection& connection, std::string_view sql,
                                                           const SqlParams& params) {
  // The whole change is made by the first step, which also yields the row.
  auto record = query_optional_row(connection, sql, params, read_operation_row);
  if (!record) return operation_storage_failure(record.error());
  return std::move(*record);
}

}  // namespace tessarune
