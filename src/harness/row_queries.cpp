/*
 * Answers small questions about workspaces, tasks, checkpoints, events, memories and retention
 * records with single SELECTs whose row becomes a C++ value. Arguments bind in list order to ?1,
 * ?2, ?3, and a reader passed to query_single_row converts the row: a shared first_column_
 * function for one column, a lambda for a pair or struct. What happens when nothing matches
 * depends on the SQL: COUNT, MAX and EXISTS still yield a row, so they answer with a number or
 * false, while a plain column SELECT yields none and ends in the no-rows failure. No state is kept
 * between calls.
 */
#include "harness/row_queries.h"

#include "harness/query_single_row.h"

namespace tessarune {
DbResult<std::string> query_workspace_canonical_root(SqliteConnection& connection, std::string_view workspace_id) {
  return query_single_row(connection, "SELECT canonical_root FROM workspaces WHERE workspace_id = ?1",
                          {workspace_id}, first_column_text);
}

DbResult<std::string> query_task_workspace_id(SqliteConnection& connection, std::string_view task_id) {
  // The inner join makes this stricter than query_task_workspace_for_memory, which reads the same
  // id from tasks alone: a task whose workspace row is absent gives no row here.
  return query_single_row(connection,
                          "SELECT w.workspace_id FROM tasks t JOIN workspaces w ON w.workspace_id = t.workspace_id "
                          "WHERE t.task_id = ?1",
                          {task_id}, first_column_text);
}

DbResult<std::int64_t> query_checkpoint_count(SqliteConnection& connection, std::string_view task_id) {
  // An unknown task gives 0, not a failure, so this cannot tell a missing task from one without
  // checkpoints.
  return query_single_row(connection, "SELECT COUNT(*) FROM checkpoints WHERE task_id = ?1", {task_id}, first_column_int64);
}

DbResult<std::int64_t> query_next_checkpoint_seq(SqliteConnection& connection, std::string_view task_id) {
  // MAX over no rows is NULL, which COALESCE turns into 0 before the 1 is added. Checkpoints 1, 2
  // and 5 give 6, so gaps are not refilled. The number is computed, not reserved: if two writers
  // both get 6, UNIQUE (task_id, checkpoint_seq) refuses the second insert.
  return query_single_row(connection, "SELECT COALESCE(MAX(checkpoint_seq), 0) + 1 FROM checkpoints WHERE task_id = ?1",
                          {task_id}, first_column_int64);
}

DbResult<std::int64_t> query_last_task_event_seq(SqliteConnection& connection, std::string_view task_id) {
  // event_seq is numbered across the whole events table, so this is a position and not a count: a
  // task owning events 4 and 9 gets 9 here and 2 from query_task_event_count.
  return query_single_row(connection, "SELECT COALESCE(MAX(event_seq), 0) FROM events WHERE task_id = ?1", {task_id},
                          first_column_int64);
}

DbResult<std::uint64_t> query_task_event_count(SqliteConnection& connection, std::string_view task_id) {
  return query_single_row(connection, "SELECT COUNT(*) FROM events WHERE task_id = ?1", {task_id}, first_column_count);
}

DbResult<std::string> query_task_workspace_for_memory(SqliteConnection& connection, std::string_view task_id) {
  return query_single_row(connection, "SELECT workspace_id FROM tasks WHERE task_id = ?1", {task_id}, first_column_text);
}

DbResult<std::pair<std::string, std::string>> query_checkpoint_owner(SqliteConnection& connection,
                                                                     std::string_view checkpoint_id) {
  using Owner = std::pair<std::string, std::string>;
  return query_single_row(connection, "SELECT workspace_id, task_id FROM checkpoints WHERE checkpoint_id = ?1",
                          {checkpoint_id}, [](const SqliteRow& row) -> DbResult<Owner> {
                            // The column numbers follow the SELECT list, so reordering it would
                            // swap the two ids without a compile error, both being strings.
                            return Owner{TRY_DB(row.text(0)), TRY_DB(row.text(1))};
                          });
}

DbResult<std::pair<std::string, std::optional<std::string>>> query_event_owner(SqliteConnection& connection,
                                                                               std::int64_t event_seq) {
  using Owner = std::pair<std::string, std::optional<std::string>>;
  return query_single_row(connection, "SELECT workspace_id, task_id FROM events WHERE event_seq = ?1", {event_seq},
                          [](const SqliteRow& row) -> DbResult<Owner> {
                            // events.task_id may be NULL for an event outside a task, hence
                            // optional_text; workspace_id is NOT NULL and is read as plain text.
                            return Owner{TRY_DB(row.text(0)), TRY_DB(row.optional_text(1))};
                          });
}

DbResult<std::string> query_active_memory_id(SqliteConnection& connection, std::string_view workspace_id,
                                             std::string_view category, std::string_view key) {
  // At most one row can match: the partial unique index idx_memories_unique_active_key allows a
  // single active memory per workspace, category and key. Candidate, superseded and archived
  // memories of the same key are passed over.
  return query_single_row(connection,
                          "SELECT memory_id FROM memories WHERE workspace_id = ?1 AND category = ?2 AND key = ?3 "
                          "AND lifecycle_state = 'active'",
                          {workspace_id, category, key}, first_column_text);
}

DbResult<std::uint64_t> query_memory_count(SqliteConnection& connection, std::string_view workspace_id,
                                           std::string_view lifecycle_state,
                                           std::optional<std::string_view> category) {
  std::string sql = "SELECT COUNT(*) FROM memories WHERE workspace_id = ?1 AND lifecycle_state = ?2";
  SqlParams params{workspace_id, lifecycle_state};
  // The placeholder and its value have to be added together: the category becomes the third list
  // element and so binds to ?3. Without a category both the text and the list stop at two.
  if (category) {
    sql += " AND category = ?3";
    params.emplace_back(*category);
  }
  return query_single_row(connection, sql, params, first_column_count);
}

// A negative start makes substr count from the end. For the id 'abc' it takes the last 3 + 1 = 4
// characters: 'x:abc' yields ':abc' and matches, 'xabc' yields 'xabc' and does not.
const std::string_view kRecordTombstoneSql =
    "SELECT tombstone_id, execution_id, reason_code FROM evidence_tombstones "
    "WHERE workspace_id = ?1 AND record_type = ?2 AND (record_id = ?3 OR substr(record_id, -length(?3) - 1) = ':' || ?3)";

DbResult<RecordTombstone> query_record_tombstone(SqliteConnection& connection, std::string_view workspace_id,
                                                 std::string_view record_type, std::string_view record_id) {
  return query_single_row(connection, kRecordTombstoneSql, {workspace_id, record_type, record_id},
                          [](const SqliteRow& row) -> DbResult<RecordTombstone> {
                            // The values fill RecordTombstone in member order, so the SELECT list,
                            // these column numbers and the struct have to stay aligned.
                            return RecordTombstone{TRY_DB(row.int64(0)), TRY_DB(row.text(1)), TRY_DB(row.text(2))};
                          });
}

DbResult<std::string> query_memory_lifecycle_state(SqliteConnection& connection, std::string_view workspace_id,
                                                   std::string_view memory_id) {
  return query_single_row(connection,
                          "SELECT lifecycle_state FROM memories WHERE workspace_id = ?1 AND memory_id = ?2",
                          {workspace_id, memory_id}, first_column_text);
}

DbResult<bool> query_memory_is_active(SqliteConnection& connection, std::string_view workspace_id,
                                      std::string_view memory_id) {
  // Either marker is enough: a row with is_active = 0 but lifecycle_state 'active' still counts as
  // active. A memory missing from this workspace gives no row, not false.
  return query_single_row(
      connection,
      "SELECT (is_active = 1 OR lifecycle_state = 'active') FROM memories WHERE workspace_id = ?1 AND memory_id = ?2",
      {workspace_id, memory_id}, first_column_boolean);
}

DbResult<bool> query_tombstone_exists(SqliteConnection& connection, std::string_view workspace_id,
                                      std::string_view record_type, std::string_view record_id) {
  // Only the exact stored id matches: a tombstone stored as 'x:abc' is found for 'abc' by
  // query_record_tombstone but not here.
  return query_single_row(
      connection, "SELECT 1 FROM evidence_tombstones WHERE workspace_id = ?1 AND record_type = ?2 AND record_id = ?3",
      {workspace_id, record_type, record_id}, [](const SqliteRow&) -> DbResult<bool> { return true; });
}

DbResult<bool> query_plan_run_exists(SqliteConnection& connection, std::string_view run_id,
                                     std::string_view workspace_id) {
  // EXISTS yields a row holding 0 or 1, so an unknown run, a run of another workspace and a run in
  // 'execute' mode all come back as false.
  return query_single_row(connection,
                          "SELECT EXISTS (SELECT 1 FROM retention_runs WHERE run_id = ?1 AND workspace_id = ?2 "
                          "AND mode = 'plan')",
                          {run_id, workspace_id}, first_column_boolean);
}

DbResult<bool> query_plan_needs_memory_archival(SqliteConnection& connection, std::string_view run_id,
                                                std::string_view workspace_id) {
  // One eligible memory action in state 'candidate' or 'superseded' makes this true. Actions that
  // are protected or excluded, or whose lifecycle_state is 'active', 'archived' or NULL, do not
  // count. An unknown run is false too; query_plan_run_exists tells that case apart.
  return query_single_row(connection,
                          "SELECT EXISTS (SELECT 1 FROM retention_actions a JOIN retention_runs r ON r.run_id = a.run_id "
                          "WHERE r.run_id = ?1 AND r.workspace_id = ?2 AND r.mode = 'plan' "
                          "AND a.record_type = 'memory' AND a.decision = 'eligible' "
                          "AND a.lifecycle_state IN ('candidate', 'superseded'))",
                          {run_id, workspace_id}, first_column_boolean);
}

}  // namespace tessarune
