#pragma once
// The memory operations under the harness database lock. Each wrapper reports a
// poisoned lock as "DB_LOCK_ERROR: Database mutex poisoned" without running the
// operation, and otherwise returns the operation's result unchanged. As with the
// workspace and task wrappers, resolving the workspace reads its repository outside
// the lock (the writes resolve as resolve_workspace, the reads as
// resolve_workspace_read_only); the operation itself then runs under the lock by the
// resolved workspace id, whether the caller named the workspace by id or by path.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/db_open.h"
#include "harness/memory/memory_queries.h"
#include "harness/memory/memory_remember.h"
#include "records/memory_records.h"
#include "records/result.h"

namespace tessarune {

Result<MemoryRecord> with_db_remember_memory(const HarnessDb& db, std::string_view workspace_id_or_path,
                                             const NewMemory& memory, const std::vector<std::string>& allowed_roots);
Result<MemoryRecord> with_db_promote_memory(const HarnessDb& db, std::string_view workspace_id_or_path,
                                            std::string_view memory_id,
                                            const std::vector<std::string>& allowed_roots);
Result<MemoryRecord> with_db_forget_memory(const HarnessDb& db, std::string_view workspace_id_or_path,
                                           std::string_view memory_id, const std::optional<std::string>& reason,
                                           const std::vector<std::string>& allowed_roots);

Result<MemoryPage> with_db_list_memories(const HarnessDb& db, std::string_view workspace_id_or_path,
                                         const std::vector<std::string>& allowed_roots, const MemoryListQuery& query);
Result<std::optional<MemoryRecord>> with_db_recall_memory(const HarnessDb& db, std::string_view workspace_id_or_path,
                                                          const std::vector<std::string>& allowed_roots,
                                                          const std::optional<std::string>& memory_id,
                                                          std::optional<MemoryCategory> category,
                                                          const std::optional<std::string>& key);
Result<std::vector<MemoryRecord>> with_db_search_memories(const HarnessDb& db, std::string_view workspace_id_or_path,
                                                          const std::vector<std::string>& allowed_roots,
                                                          const MemorySearchQuery& query);

}  // namespace tessarune
