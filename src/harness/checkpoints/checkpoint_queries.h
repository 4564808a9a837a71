#pragma once
// The agent's manual checkpoint of a task and the reads of a task's checkpoints: one
// by id, or a page in either direction by the exclusive cursors before_seq and
// after_seq. Pages are always in ascending checkpoint_seq and read at most the page
// size + 1 rows through the (task_id, checkpoint_seq) index.
//
// Every operation runs on a connection its caller holds under the harness database
// lock. The *_in forms and the steps below take the workspace check already done,
// so that a caller can resolve the workspace outside the lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/sqlite_connection.h"
#include "harness/workspace/workspace_access.h"
#include "records/checkpoint_records.h"
#include "records/result.h"

namespace tessarune {

// A checkpoint of a task that is in_progress or paused, in one transaction with the
// task's latest_checkpoint_id and updated_at and a create_checkpoint journal event.
// `workspace_id` is the one the task record holds; the development state is captured
// before the transaction begins.
Result<CheckpointRecord> create_checkpoint(SqliteConnection& connection, std::string_view workspace_id,
                                           std::string_view task_id, const std::optional<std::string>& client_note,
                                           const std::vector<std::string>& allowed_roots, bool journal_degraded);
Result<CheckpointRecord> create_checkpoint_in(SqliteConnection& connection, std::string_view workspace_id,
                                              std::string_view task_id, const ResolvedWorkspace& resolved,
                                              const std::optional<std::string>& client_note, bool journal_degraded);

// The checkpoint of that id when it belongs to that task; none otherwise.
// "TASK_NOT_FOUND: Task '<task_id>' not found" when the task (or its workspace) is missing.
Result<std::optional<CheckpointRecord>> get_checkpoint(SqliteConnection& connection, std::string_view task_id,
                                                       std::string_view checkpoint_id,
                                                       const std::vector<std::string>& allowed_roots);

// One page: 20 checkpoints when `limit` is absent, at most 100; the newest without a
// cursor, older ones with before_seq, newer ones with after_seq (both at once:
// "INVALID_ARGUMENT: Cannot specify both 'before_seq' and 'after_seq' simultaneously",
// before anything is read).
Result<CheckpointPage> list_checkpoints_page(SqliteConnection& connection, std::string_view task_id,
                                             std::optional<std::uint64_t> limit, std::optional<std::int64_t> before_seq,
                                             std::optional<std::int64_t> after_seq,
                                             const std::vector<std::string>& allowed_roots);

// --- the steps of the reads ---

// The id of the task's workspace, or "TASK_NOT_FOUND: Task '<task_id>' not found".
Result<std::string> checkpoint_task_workspace(SqliteConnection& connection, std::string_view task_id);
Result<void> check_checkpoint_cursors(std::optional<std::int64_t> before_seq, std::optional<std::int64_t> after_seq);
Result<std::optional<CheckpointRecord>> find_task_checkpoint(SqliteConnection& connection, std::string_view task_id,
                                                             std::string_view checkpoint_id);
Result<CheckpointPage> read_checkpoint_page(SqliteConnection& connection, std::string_view task_id,
                                            std::optional<std::uint64_t> limit, std::optional<std::int64_t> before_seq,
                                            std::optional<std::int64_t> after_seq);

}  // namespace tessarune
