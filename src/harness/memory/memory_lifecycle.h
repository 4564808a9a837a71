#pragma once
// Promoting and forgetting: a candidate becomes the active memory of its workspace,
// category and key, and the memory active for that key until then becomes
// superseded; an active or candidate memory is archived, with an optional reason.
// Each runs in one transaction with its journal event and returns the memory as
// stored afterwards. Superseded and archived memories are left to retention.
//
// Every operation runs on a connection its caller holds under the harness database
// lock; the _in forms take the workspace already resolved.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/sqlite_connection.h"
#include "records/memory_records.h"
#include "records/result.h"
#include "records/workspace_records.h"

namespace tessarune {

// Failures: the resolution's, "DB_TX_ERROR: Failed to begin transaction: ...", the
// fetch's ("DB_ERROR: Failed to prepare memory fetch: ...", "DB_ERROR: Failed to query
// memory: ...", "DB_ERROR: Failed to step memory: ...", a row that does not read),
// "MEMORY_NOT_FOUND: Memory '<id>' not found in workspace '<workspace>'",
// "INVALID_LIFECYCLE_STATE: Memory '<id>' is in state '<state>', only 'candidate'
// memories can be promoted", "DB_ERROR: Failed to supersede existing memory '<id>': ...",
// "DB_ERROR: Failed to promote candidate memory '<id>': ...", "MEMORY_NOT_FOUND: Memory
// '<id>' missing", "DB_ERROR: Failed to append promote_memory event: ...",
// "DB_COMMIT_ERROR: Failed to commit promote_memory: ...".
Result<MemoryRecord> promote_memory_row(SqliteConnection& connection, std::string_view workspace_id_or_path,
                                        std::string_view memory_id, const std::vector<std::string>& allowed_roots);
Result<MemoryRecord> promote_memory_in(SqliteConnection& connection, const WorkspaceRecord& workspace,
                                       std::string_view memory_id);

// The reason is trimmed, redacted and cut to 500 characters (blank: an empty text;
// absent: NULL). Failures: the resolution's, "DB_TX_ERROR: ...", "DB_ERROR: Failed to
// deactivate memory: ...", "MEMORY_NOT_FOUND: Active or candidate memory '<id>' not
// found in workspace '<workspace>'", the read-back's (as promotion's fetch, or
// "MEMORY_NOT_FOUND: Memory '<id>' missing"), "DB_ERROR: Failed to append forget_memory
// event: ...", "DB_COMMIT_ERROR: Failed to commit forget_memory transaction: ...".
Result<MemoryRecord> forget_memory_row(SqliteConnection& connection, std::string_view workspace_id_or_path,
                                       std::string_view memory_id, const std::optional<std::string>& reason,
                                       const std::vector<std::string>& allowed_roots);
Result<MemoryRecord> forget_memory_in(SqliteConnection& connection, const WorkspaceRecord& workspace,
                                      std::string_view memory_id, const std::optional<std::string>& reason);

}  // namespace tessarune
