/*
 * Builds SELECT statements over the stored memories of one workspace and turns the rows into
 * records. The workspace forms resolve the id or path first and pass the resolved id to their _in
 * forms, so a workspace failure comes before any argument failure. The _in forms grow the SQL text
 * and the parameter list side by side: a condition and its value have to be added in the same
 * order, because plain ? placeholders are matched by position. Listing and searching share one
 * loop that reads all rows, while recall steps its statement once.
 */
#include "harness/memory/memory_queries.h"

#include <algorithm>

#include "harness/memory/memory_rows.h"
#include "harness/row_queries.h"
#include "harness/workspace/workspace_registry.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

// Page size when the caller gives no limit; it lies below both caps, so the std::min calls leave
// it unchanged.
constexpr std::uint64_t kDefaultLimit = 20;
constexpr std::uint64_t kListLimit = 100;
constexpr std::uint64_t kSearchLimit = 50;

// The failure texts of one query's three steps.
struct QuerySteps {
  std::string_view prepare;
  std::string_view bind;
  std::string_view step;
};

// Leaves the statement bound but not yet stepped; the caller steps it and reports a step failure
// itself. A failed bind returns early, so the statement is not run with values missing.
Result<SqliteStatement> prepared(SqliteConnection& connection, const std::string& sql, const SqlParams& params,
                                 const QuerySteps& steps) {
  DbResult<SqliteStatement> statement = connection.prepare(sql);
  if (!statement) return db_failure(steps.prepare, statement.error());
  if (DbResult<void> bound = statement->bind(params); !bound) return db_failure(steps.bind, bound.error());
  return std::move(*statement);
}

// Every row of the statement, in order.
Result<std::vector<MemoryRecord>> memories_of(SqliteConnection& connection, const std::string& sql,
                                              const SqlParams& params, const QuerySteps& steps) {
  SqliteStatement statement = TRY(prepared(connection, sql, params, steps));
  std::vector<MemoryRecord> memories;
  for (;;) {
    DbResult<bool> has_row = statement.step();
    if (!has_row) return db_failure(steps.step, has_row.error());
    if (!*has_row) return memories;
    // A row that does not read ends the loop with its failure and the rows gathered so far are
    // dropped: callers get the whole list or none of it.
    memories.push_back(TRY(read_memory_row(statement.row())));
  }
}

// The callers pass values already capped, at most 101, so the cast to a signed integer keeps the
// value.
std::int64_t as_sql_integer(std::uint64_t value) { return static_cast<std::int64_t>(value); }

// A LIKE pattern that finds the text anywhere; the text's own "%" and "_" stay wildcards.
std::string containing(std::string_view text) { return "%" + std::string(text) + "%"; }

// The text trimmed, or none when it is absent or blank.
std::optional<std::string> filter_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // Blank text counts as no filter: "  build " becomes "build", while "   " yields none and adds
  // no condition to the search.
  const std::string_view trimmed = trim_unicode_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

Result<MemoryPage> list_memories_page(SqliteConnection& connection, std::string_view workspace_id_or_path,
                                      const std::vector<std::string>& allowed_roots, const MemoryListQuery& query) {
  const WorkspaceRecord workspace =
      TRY(resolve_workspace_read_only(connection, workspace_id_or_path, allowed_roots));
  return list_memories_page_in(connection, workspace.workspace_id, query);
}

Result<MemoryPage> list_memories_page_in(SqliteConnection& connection, std::string_view workspace_id,
                                         const MemoryListQuery& query) {
  if (query.before_seq && query.after_seq)
    return fail("INVALID_ARGUMENT", "Cannot specify both before_seq and after_seq");
  // A limit of 500 becomes 100 and an absent one 20; 0 stays 0 and gives an empty page that still
  // carries the total.
  const std::uint64_t page_size = std::min(query.limit.value_or(kDefaultLimit), kListLimit);
  const std::string_view state = enum_text(query.lifecycle_state.value_or(MemoryLifecycleState::active));
  std::optional<std::string_view> category;
  if (query.category) category = enum_text(*query.category);

  MemoryPage page;
  // Neither cursor is passed to the count, so the total covers the whole state and category, not
  // just the rows beyond the cursor.
  DbResult<std::uint64_t> total = query_memory_count(connection, workspace_id, state, category);
  if (!total) return db_failure("DB_ERROR: Failed to count memories: ", total.error());
  page.total_count = *total;

  std::string sql = select_memories_sql("WHERE workspace_id = ?1 AND lifecycle_state = ?2");
  SqlParams params{workspace_id, state};
  if (category) {
    // SQLite numbers a plain ? one above the highest number so far. After ?1 and ?2 the category
    // becomes ?3, a cursor ?4 and the limit ?5; without a category the cursor is ?3 and the limit
    // ?4, which is the order the values are appended in.
    sql += " AND category = ?";
    params.emplace_back(*category);
  }
  if (query.before_seq) {
    sql += " AND memory_seq < ? ORDER BY memory_seq DESC LIMIT ?";
    params.emplace_back(*query.before_seq);
  } else if (query.after_seq) {
    // Ascending order makes LIMIT keep the rows nearest the cursor; descending order would return
    // the newest rows of all and skip those in between.
    sql += " AND memory_seq > ? ORDER BY memory_seq ASC LIMIT ?";
    params.emplace_back(*query.after_seq);
  } else {
    sql += " ORDER BY memory_seq DESC LIMIT ?";
  }
  // One row more than the page tells whether there are more.
  params.emplace_back(as_sql_integer(page_size + 1));
  page.memories = TRY(memories_of(connection, sql, params,
                                  {"DB_ERROR: Failed to prepare list query: ",
                                   "DB_ERROR: Failed to execute list query: ", "DB_ERROR: Failed to fetch list row: "}));

  page.has_more = page.memories.size() > page_size;
  // The surplus row is the last one fetched, the farthest from the cursor, so it has to be cut
  // before the reversal below.
  if (page.has_more) page.memories.resize(page_size);
  if (query.after_seq) {
    // Fetched oldest first; shown newest first like every page.
    std::reverse(page.memories.begin(), page.memories.end());
    // With rows 1 to 9, after_seq 5 and limit 2, the fetch gives 6, 7, 8; cut and reversed, the
    // page is 7, 6 and the next cursor 7.
    if (page.has_more && !page.memories.empty()) page.next_after_seq = page.memories.front().memory_seq;
  } else if (page.has_more && !page.memories.empty()) {
    // With rows 1 to 9, before_seq 9 and limit 2, the fetch gives 8, 7, 6; the page keeps 8, 7 and
    // the next cursor is 7. The empty check covers limit 0, where the extra row sets has_more but
    // no row is left to take a cursor from.
    page.next_before_seq = page.memories.back().memory_seq;
  }
  return page;
}

Result<std::optional<MemoryRecord>> recall_memory_row(SqliteConnection& connection,
                                                      std::string_view workspace_id_or_path,
                                                      const std::vector<std::string>& allowed_roots,
                                                      const std::optional<std::string>& memory_id,
                                                      std::optional<MemoryCategory> category,
                                                      const std::optional<std::string>& key) {
  const WorkspaceRecord workspace =
      TRY(resolve_workspace_read_only(connection, workspace_id_or_path, allowed_roots));
  return recall_memory_in(connection, workspace.workspace_id, memory_id, category, key);
}

Result<std::optional<MemoryRecord>> recall_memory_in(SqliteConnection& connection, std::string_view workspace_id,
                                                     const std::optional<std::string>& memory_id,
                                                     std::optional<MemoryCategory> category,
                                                     const std::optional<std::string>& key) {
  std::string sql = select_memories_sql("WHERE workspace_id = ?1");
  SqlParams params{workspace_id};
  if (memory_id) {
    // The parentheses are needed: AND binds tighter than OR in SQL, so without them a candidate of
    // any workspace and any id would match.
    sql += " AND memory_id = ?2 AND (lifecycle_state = 'active' OR lifecycle_state = 'candidate')";
    params.emplace_back(*memory_id);
  } else if (category && key) {
    // One of the two alone is not enough: a category without a key falls through to the failure
    // below.
    sql += " AND category = ?2 AND key = ?3 AND lifecycle_state = 'active'";
    params.emplace_back(enum_text(*category));
    params.emplace_back(*key);
  } else {
    return fail("INVALID_ARGUMENT", "Either 'memory_id' or both 'category' and 'key' must be provided");
  }
  SqliteStatement statement = TRY(prepared(connection, sql, params,
                                           {"DB_ERROR: Failed to prepare recall query: ",
                                            "DB_ERROR: Failed to query memory: ", ""}));
  // memory_id is unique and a key has at most one active memory: one row at most.
  DbResult<bool> has_row = statement.step();
  if (!has_row) return db_failure("DB_ERROR: Failed to fetch memory row: ", has_row.error());
  // No match is a success without a value, so callers can tell it from a failed read.
  if (!*has_row) return std::nullopt;
  return TRY(read_memory_row(statement.row()));
}

Result<std::vector<MemoryRecord>> search_memory_rows(SqliteConnection& connection,
                                                     std::string_view workspace_id_or_path,
                                                     const std::vector<std::string>& allowed_roots,
                                                     const MemorySearchQuery& query) {
  const WorkspaceRecord workspace =
      TRY(resolve_workspace_read_only(connection, workspace_id_or_path, allowed_roots));
  return search_memory_rows_in(connection, workspace.workspace_id, query);
}

Result<std::vector<MemoryRecord>> search_memory_rows_in(SqliteConnection& connection, std::string_view workspace_id,
                                                        const MemorySearchQuery& query) {
  std::string sql = select_memories_sql("WHERE workspace_id = ?1");
  SqlParams params{workspace_id};
  if (!query.include_archived) sql += " AND (lifecycle_state = 'active' OR lifecycle_state = 'candidate')";
  if (query.category) {
    sql += " AND category = ?";
    params.emplace_back(enum_text(*query.category));
  }
  if (const std::optional<std::string> text = filter_text(query.query)) {
    // The text is bound once per column, so the two ? need two values. The parentheses keep the
    // workspace and state conditions in force for a match on the content alone.
    sql += " AND (key LIKE ? OR content LIKE ?)";
    params.emplace_back(containing(*text));
    params.emplace_back(containing(*text));
  }
  if (const std::optional<std::string> tag = filter_text(query.tag)) {
    // A whole element of the stored JSON array: the tag between its quotes.
    sql += " AND tags_json LIKE ?";
    // The quotes keep the match to whole tags: db gives the pattern %"db"%, which finds
    // ["db","ui"] but not ["dbx"].
    params.emplace_back(containing("\"" + *tag + "\""));
  }
  sql += " ORDER BY memory_seq DESC LIMIT ?";
  // A limit of 80 becomes 50, and 0 finds nothing. No extra row is fetched here, so the result
  // does not tell whether more memories match.
  params.emplace_back(as_sql_integer(std::min(query.limit.value_or(kDefaultLimit), kSearchLimit)));
  return memories_of(connection, sql, params,
                     {"DB_ERROR: Failed to prepare search query: ", "DB_ERROR: Failed to execute search query: ",
                      "DB_ERROR: Failed to fetch search row: "});
}

}  // namespace tessarune
