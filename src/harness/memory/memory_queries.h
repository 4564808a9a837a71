#pragma once
// Reading memories: a page of the memories in one life-cycle state (newest first,
// with the total count and cursors both ways), one memory by id or as the active
// note of a category and key, and a search of keys and contents. Nothing here
// writes; every row is read with read_memory_row, whose failure fails the read.
//
// Every operation runs on a connection its caller holds under the harness database
// lock. The workspace forms resolve the workspace read-only first; the _in forms
// take its id already resolved (the context builder lists the active memories of a
// workspace it resolved itself).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/sqlite_connection.h"
#include "records/memory_records.h"
#include "records/result.h"

namespace tessarune {

struct MemoryListQuery {
  std::optional<MemoryCategory> category;
  std::optional<MemoryLifecycleState> lifecycle_state;  // active when absent
  std::optional<std::uint64_t> limit;                   // capped at 100; 20 when absent
  std::optional<std::int64_t> before_seq;               // exclusive bounds; at most one of the two
  std::optional<std::int64_t> after_seq;
};

// Failures: "INVALID_ARGUMENT: Cannot specify both before_seq and after_seq",
// "DB_ERROR: Failed to count memories: ...", "DB_ERROR: Failed to prepare list query:
// ...", "DB_ERROR: Failed to execute list query: ...", "DB_ERROR: Failed to fetch list
// row: ...", a row that does not read.
Result<MemoryPage> list_memories_page(SqliteConnection& connection, std::string_view workspace_id_or_path,
                                      const std::vector<std::string>& allowed_roots, const MemoryListQuery& query);
Result<MemoryPage> list_memories_page_in(SqliteConnection& connection, std::string_view workspace_id,
                                         const MemoryListQuery& query);

// By memory_id (an active or candidate memory; category and key are then ignored),
// else the active memory of category and key. None when nothing matches.
// Failures: "INVALID_ARGUMENT: Either 'memory_id' or both 'category' and 'key' must be
// provided", "DB_ERROR: Failed to prepare recall query: ...", "DB_ERROR: Failed to
// query memory: ...", "DB_ERROR: Failed to fetch memory row: ...", a row that does not
// read.
Result<std::optional<MemoryRecord>> recall_memory_row(SqliteConnection& connection,
                                                      std::string_view workspace_id_or_path,
                                                      const std::vector<std::string>& allowed_roots,
                                                      const std::optional<std::string>& memory_id,
                                                      std::optional<MemoryCategory> category,
                                                      const std::optional<std::string>& key);
Result<std::optional<MemoryRecord>> recall_memory_in(SqliteConnection& connection, std::string_view workspace_id,
                                                     const std::optional<std::string>& memory_id,
                                                     std::optional<MemoryCategory> category,
                                                     const std::optional<std::string>& key);

struct MemorySearchQuery {
  // Trimmed; when not blank, a key or the content must contain it (SQL LIKE: ASCII
  // letters in either case; "%" and "_" act as wildcards).
  std::optional<std::string> query;
  std::optional<MemoryCategory> category;
  // Trimmed; when not blank, one of the tags must equal it (ASCII letters in either case).
  std::optional<std::string> tag;
  // Superseded and archived memories too; otherwise only active and candidate ones.
  bool include_archived = false;
  std::optional<std::uint64_t> limit;  // capped at 50; 20 when absent
};

// Newest first. Failures: "DB_ERROR: Failed to prepare search query: ...",
// "DB_ERROR: Failed to execute search query: ...", "DB_ERROR: Failed to fetch search
// row: ...", a row that does not read.
Result<std::vector<MemoryRecord>> search_memory_rows(SqliteConnection& connection,
                                                     std::string_view workspace_id_or_path,
                                                     const std::vector<std::string>& allowed_roots,
                                                     const MemorySearchQuery& query);
Result<std::vector<MemoryRecord>> search_memory_rows_in(SqliteConnection& connection, std::string_view workspace_id,
                                                        const MemorySearchQuery& query);

}  // namespace tessarune
