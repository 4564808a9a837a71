/*
 * Binds each memory operation to with_resolved_workspace, which turns the caller's id or path into
 * a workspace record and hands it to a lambda together with the connection. The lambda then calls
 * the matching function that takes an already resolved workspace, so the workspace is not looked
 * up a second time through the caller's text. Operations that change memories ask for
 * IdentityCheck::upgrade, the reading ones for IdentityCheck::read_only; a new wrapper has to
 * choose the one that fits its operation.
 */
#include "harness/memory/memory_access.h"

#include "harness/memory/memory_lifecycle.h"
#include "harness/resolved_workspace_lock.h"

namespace tessarune {

// The whole workspace record goes on to remember_memory_in, not just its id. The lambda captures
// by reference, so it may run only while this call's arguments are alive.
Result<MemoryRecord> with_db_remember_memory(const HarnessDb& db, std::string_view workspace_id_or_path,
                                             const NewMemory& memory, const std::vector<std::string>& allowed_roots) {
  return with_resolved_workspace(db, workspace_id_or_path, allowed_roots, IdentityCheck::upgrade,
                                 [&](SqliteConnection& connection, const WorkspaceRecord& workspace) {
                                   return remember_memory_in(connection, workspace, memory);
                                 });
}

// Uses promote_memory_in rather than promote_memory_row, since the latter would resolve the
// workspace again on the connection.
Result<MemoryRecord> with_db_promote_memory(const HarnessDb& db, std::string_view workspace_id_or_path,
                                            std::string_view memory_id, const std::vector<std::string>& allowed_roots) {
  return with_resolved_workspace(db, workspace_id_or_path, allowed_roots, IdentityCheck::upgrade,
                                 [&](SqliteConnection& connection, const WorkspaceRecord& workspace) {
                                   return promote_memory_in(connection, workspace, memory_id);
                                 });
}

// The reason is handed on as given; forget_memory_in normalizes it, and an absent reason stays
// absent.
Result<MemoryRecord> with_db_forget_memory(const HarnessDb& db, std::string_view workspace_id_or_path,
                                           std::string_view memory_id, const std::optional<std::string>& reason,
                                           const std::vector<std::string>& allowed_roots) {
  return with_resolved_workspace(db, workspace_id_or_path, allowed_roots, IdentityCheck::upgrade,
                                 [&](SqliteConnection& connection, const WorkspaceRecord& workspace) {
                                   return forget_memory_in(connection, workspace, memory_id, reason);
                                 });
}

// The page is selected by the resolved workspace_id, so a path given by the caller never reaches
// the query itself.
Result<MemoryPage> with_db_list_memories(const HarnessDb& db, std::string_view workspace_id_or_path,
                                         const std::vector<std::string>& allowed_roots, const MemoryListQuery& query) {
  return with_resolved_workspace(db, workspace_id_or_path, allowed_roots, IdentityCheck::read_only,
                                 [&](SqliteConnection& connection, const WorkspaceRecord& workspace) {
                                   return list_memories_page_in(connection, workspace.workspace_id, query);
                                 });
}

// There are three outcomes to tell apart: a failure, a success holding a record, and a success
// holding none. The id, category and key pass through unchecked, so how they combine is decided in
// recall_memory_in.
Result<std::optional<MemoryRecord>> with_db_recall_memory(const HarnessDb& db, std::string_view workspace_id_or_path,
                                                          const std::vector<std::string>& allowed_roots,
                                                          const std::optional<std::string>& memory_id,
                                                          std::optional<MemoryCategory> category,
                                                          const std::optional<std::string>& key) {
  return with_resolved_workspace(db, workspace_id_or_path, allowed_roots, IdentityCheck::read_only,
                                 [&](SqliteConnection& connection, const WorkspaceRecord& workspace) {
                                   return recall_memory_in(connection, workspace.workspace_id, memory_id, category,
                                                           key);
                                 });
}

// Like the other reads it needs only the workspace id; the search terms and limits in the query
// are left to search_memory_rows_in.
Result<std::vector<MemoryRecord>> with_db_search_memories(const HarnessDb& db, std::string_view workspace_id_or_path,
                                                          const std::vector<std::string>& allowed_roots,
                                                          const MemorySearchQuery& query) {
  return with_resolved_workspace(db, workspace_id_or_path, allowed_roots, IdentityCheck::read_only,
                                 [&](SqliteConnection& connection, const WorkspaceRecord& workspace) {
                                   return search_memory_rows_in(connection, workspace.workspace_id, query);
                                 });
}

}  // namespace tessarune
