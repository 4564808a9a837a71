/*
 * Reads the evidence_tombstones table in two shapes, for a single record and for a whole record
 * type of one workspace. The single lookup leaves the matching to query_record_tombstone and turns
 * its row, or the lack of one, into an answer; the bulk load steps its own statement and gathers
 * the ids into a set. Both stop at the first database error and return a prefixed failure text, so
 * a caller never gets a partial result.
 */
#include "harness/memory/evidence_tombstones.h"

#include "harness/row_queries.h"

namespace tessarune {

Result<EvidenceTombstone> lookup_record_tombstone(SqliteConnection& connection, std::string_view workspace_id,
                                                  std::string_view record_type, std::string_view record_id) {
  EvidenceTombstone answer{std::string(workspace_id), std::string(record_type), std::string(record_id)};
  // Compiled here first, so that a statement that does not compile is told apart
  // from a query that fails.
  if (DbResult<SqliteStatement> statement = connection.prepare(kRecordTombstoneSql); !statement)
    return db_failure("DB_ERROR: Failed to prepare tombstone visibility query: ", statement.error());
  DbResult<RecordTombstone> found = query_record_tombstone(connection, workspace_id, record_type, record_id);
  if (!found) {
    // No matching row is a normal answer, not a failure: tombstoned stays false and the three
    // optional fields stay empty.
    if (found.error().kind == DbErrorKind::no_rows) return answer;
    return db_failure("DB_ERROR: Failed to query tombstone visibility: ", found.error());
  }
  answer.tombstoned = true;
  answer.tombstone_id = found->tombstone_id;
  answer.execution_id = std::move(found->execution_id);
  answer.reason_code = std::move(found->reason_code);
  return answer;
}

Result<std::unordered_set<std::string>> load_tombstoned_record_ids(SqliteConnection& connection,
                                                                   std::string_view workspace_id,
                                                                   std::string_view record_type) {
  DbResult<SqliteStatement> statement =
      connection.prepare("SELECT record_id FROM evidence_tombstones WHERE workspace_id = ?1 AND record_type = ?2");
  if (!statement) return db_failure("DB_ERROR: Failed to prepare tombstoned record query: ", statement.error());
  if (DbResult<void> bound = statement->bind({workspace_id, record_type}); !bound)
    return db_failure("DB_ERROR: Failed to execute tombstoned record query: ", bound.error());
  std::unordered_set<std::string> ids;
  for (;;) {
    DbResult<bool> has_row = statement->step();
    if (!has_row) return db_failure("DB_ERROR: Failed to fetch tombstone row: ", has_row.error());
    // Running out of rows is the sole successful exit; when the type has no tombstones it gives an
    // empty set.
    if (!*has_row) return ids;
    DbResult<std::string> id = statement->row().text(0);
    if (!id) return db_failure("DB_ERROR: ", id.error());
    ids.insert(std::move(*id));
  }
}

}  // namespace tessarune
