#pragma once
// Remembering: a new memory of a workspace starts as a candidate; only promotion
// makes it the active note of its category and key. The key, content, tags are
// trimmed, redacted and cut before they are stored; the task, checkpoint and journal
// event the memory is linked to must belong to the workspace and to one task. The
// row and its remember_memory journal event are written in one transaction.
//
// Every operation runs on a connection its caller holds under the harness database
// lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/sqlite_connection.h"
#include "records/memory_records.h"
#include "records/result.h"
#include "records/workspace_records.h"

namespace tessarune {

// What the agent proposes, as it sent it.
struct NewMemory {
  MemoryCategory category = MemoryCategory::general;
  std::string key;
  std::string content;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> task_id;
  std::optional<std::string> checkpoint_id;
  std::optional<std::int64_t> source_event_seq;
  std::optional<double> confidence;
  MemoryProvenance provenance;
};

// The task the memory belongs to: the given task, else the checkpoint's, else the
// source event's, else none; reads only. Failures (the lookups' own failures read
// as not found): TASK_NOT_FOUND, TASK_WORKSPACE_MISMATCH, CHECKPOINT_NOT_FOUND,
// CHECKPOINT_WORKSPACE_MISMATCH, CHECKPOINT_TASK_MISMATCH,
// "INVALID_ARGUMENT: 'source_event_seq' must be a positive integer",
// SOURCE_EVENT_NOT_FOUND, SOURCE_EVENT_WORKSPACE_MISMATCH, SOURCE_EVENT_TASK_MISMATCH.
Result<std::optional<std::string>> validate_memory_links(SqliteConnection& connection, std::string_view workspace_id,
                                                         const std::optional<std::string>& task_id,
                                                         const std::optional<std::string>& checkpoint_id,
                                                         std::optional<std::int64_t> source_event_seq);

// Resolves the workspace (an id or a root path) and remembers the memory in it.
Result<MemoryRecord> remember_memory_row(SqliteConnection& connection, std::string_view workspace_id_or_path,
                                         const NewMemory& memory, const std::vector<std::string>& allowed_roots);

// The same in a workspace already resolved. Failures besides the link checks:
// "INVALID_ARGUMENT: 'key' cannot be empty", "INVALID_ARGUMENT: 'content' cannot be
// empty", "DB_TX_ERROR: Failed to begin transaction: ...", "DB_ERROR: Failed to insert
// candidate memory: ...", "DB_ERROR: Failed to append memory event: ...",
// "DB_COMMIT_ERROR: Failed to commit remember_memory: ...".
Result<MemoryRecord> remember_memory_in(SqliteConnection& connection, const WorkspaceRecord& workspace,
                                        const NewMemory& memory);

}  // namespace tessarune
