#pragma once
// The harness's one-row lookups. Each runs one fixed SQL text through
// query_single_row on the caller's connection (held under the database lock) and
// returns its value or a DbError; what a failure means (not found, a default, or a
// reported error) is the caller's decision. No lookup writes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "harness/db_error.h"
#include "harness/sqlite_connection.h"

namespace tessarune {

// --- workspaces, tasks, checkpoints ---

DbResult<std::string> query_workspace_canonical_root(SqliteConnection& connection, std::string_view workspace_id);
// The id of the workspace row joined to the task.
DbResult<std::string> query_task_workspace_id(SqliteConnection& connection, std::string_view task_id);
DbResult<std::int64_t> query_checkpoint_count(SqliteConnection& connection, std::string_view task_id);
// 1 for a task without checkpoints.
DbResult<std::int64_t> query_next_checkpoint_seq(SqliteConnection& connection, std::string_view task_id);
// 0 for a task without events.
DbResult<std::int64_t> query_last_task_event_seq(SqliteConnection& connection, std::string_view task_id);
DbResult<std::uint64_t> query_task_event_count(SqliteConnection& connection, std::string_view task_id);

// --- memories and retention ---

DbResult<std::string> query_task_workspace_for_memory(SqliteConnection& connection, std::string_view task_id);
// (workspace_id, task_id) of a checkpoint.
DbResult<std::pair<std::string, std::string>> query_checkpoint_owner(SqliteConnection& connection,
                                                                     std::string_view checkpoint_id);
// (workspace_id, task_id or absent) of a journal event.
DbResult<std::pair<std::string, std::optional<std::string>>> query_event_owner(SqliteConnection& connection,
                                                                               std::int64_t event_seq);
DbResult<std::string> query_active_memory_id(SqliteConnection& connection, std::string_view workspace_id,
                                             std::string_view category, std::string_view key);
// Memories of the workspace in one life-cycle state, of one category when given.
DbResult<std::uint64_t> query_memory_count(SqliteConnection& connection, std::string_view workspace_id,
                                           std::string_view lifecycle_state,
                                           std::optional<std::string_view> category);

struct RecordTombstone {
  std::int64_t tombstone_id = 0;
  std::string execution_id;
  std::string reason_code;
};
// The SQL of query_record_tombstone, for a caller that compiles it itself to tell a
// compile failure from a query failure.
extern const std::string_view kRecordTombstoneSql;
// A stored record id equal to the asked one, or ending in ":" and the asked one,
// compared byte for byte: letter case counts, and no character of the asked id is a
// pattern.
DbResult<RecordTombstone> query_record_tombstone(SqliteConnection& connection, std::string_view workspace_id,
                                                 std::string_view record_type, std::string_view record_id);
DbResult<std::string> query_memory_lifecycle_state(SqliteConnection& connection, std::string_view workspace_id,
                                                   std::string_view memory_id);
DbResult<bool> query_memory_is_active(SqliteConnection& connection, std::string_view workspace_id,
                                      std::string_view memory_id);
// True when a row exists; no row is the no-rows failure.
DbResult<bool> query_tombstone_exists(SqliteConnection& connection, std::string_view workspace_id,
                                      std::string_view record_type, std::string_view record_id);
DbResult<bool> query_plan_run_exists(SqliteConnection& connection, std::string_view run_id,
                                     std::string_view workspace_id);
DbResult<bool> query_plan_needs_memory_archival(SqliteConnection& connection, std::string_view run_id,
                                                std::string_view workspace_id);

}  // namespace tessarune
