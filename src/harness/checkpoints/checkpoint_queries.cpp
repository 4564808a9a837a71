/*
 * Saves a task's checkpoint on request and reads checkpoints back, singly or by page. A save has
 * the workspace resolved and its development state captured first, then writes the checkpoint row,
 * the task's pointer to it and a journal event in one transaction, so that none of the three is
 * committed without the others. The public reads check the task's workspace before they select a
 * checkpoint, and turn rows into records through read_checkpoint_row, where a damaged row becomes
 * a failure.
 */
#include "harness/checkpoints/checkpoint_queries.h"

#include <algorithm>

#include "harness/checkpoints/checkpoint_rows.h"
#include "harness/events/event_journal.h"
#include "harness/events/secret_redaction.h"
#include "harness/row_queries.h"
#include "harness/sqlite_transaction.h"
#include "harness/tasks/task_rows.h"
#include "harness/unix_time_text.h"
#include "harness/workspace/workspace_registry.h"

namespace tessarune {
namespace {

constexpr std::uint64_t kDefaultPageSize = 20;
constexpr std::uint64_t kLargestPageSize = 100;

// The `where` text is joined into the SQL as it stands and may carry ORDER BY and LIMIT too.
// Callers pass fixed text with placeholders and bind the values separately.
std::string select_checkpoints_sql(std::string_view where) {
  return "SELECT " + std::string(kCheckpointColumns) + " FROM checkpoints WHERE " + std::string(where);
}

bool is_terminal(TaskStatus status) { return status == TaskStatus::completed || status == TaskStatus::abandoned; }

// The task's workspace, which must still resolve (without writing).
Result<void> check_task_workspace(SqliteConnection& connection, std::string_view task_id,
                                  const std::vector<std::string>& allowed_roots) {
  const std::string workspace_id = TRY(checkpoint_task_workspace(connection, task_id));
  TRY_STATUS(resolve_workspace_read_only(connection, workspace_id, allowed_roots));
  return {};
}

}  // namespace

Result<CheckpointRecord> create_checkpoint(SqliteConnection& connection, std::string_view workspace_id,
                                           std::string_view task_id, const std::optional<std::string>& client_note,
                                           const std::vector<std::string>& allowed_roots, bool journal_degraded) {
  WorkspaceRecord workspace = TRY(resolve_workspace(connection, workspace_id, allowed_roots));
  // Captured before create_checkpoint_in begins its transaction, so the write transaction is not
  // held open while the workspace is examined.
  DevState dev_state = capture_dev_state(workspace.canonical_root);
  return create_checkpoint_in(connection, workspace_id, task_id, {std::move(workspace), std::move(dev_state)},
                              client_note, journal_degraded);
}

Result<CheckpointRecord> create_checkpoint_in(SqliteConnection& connection, std::string_view workspace_id,
                                              std::string_view task_id, const ResolvedWorkspace& resolved,
                                              const std::optional<std::string>& client_note, bool journal_degraded) {
  const TaskRecord task = TRY(get_task(connection, task_id));
  // The comparison uses the workspace that was resolved, whose development state is about to be
  // stored; a task of another workspace would otherwise get a snapshot of the wrong folder.
  if (task.workspace_id != resolved.workspace.workspace_id)
    return fail("TASK_WORKSPACE_MISMATCH", "Task '" + std::string(task_id) + "' belongs to workspace '" +
                                               task.workspace_id + "', not '" + resolved.workspace.workspace_id + "'");
  if (is_terminal(task.status))
    return fail("INVALID_TASK_STATE", "Cannot create checkpoint for task in terminal state '" +
                                          std::string(enum_text(task.status)) + "' (must be in_progress or paused)");
  const std::string now = current_unix_seconds_text();

  // From here to the commit each step depends on the one before: the row needs the boundary, and
  // both the task update and the event need the new row's id. A failure returns before the commit
  // is reached.
  SqliteTransaction transaction = TRY(begin_write_transaction(connection));
  // Read before this checkpoint's own event is appended, so the stored boundary does not include
  // that event.
  DbResult<std::int64_t> boundary = read_journal_boundary(connection, task_id);
  if (!boundary)
    return db_failure("CHECKPOINT_BOUNDARY_ERROR: Failed to query journal event sequence boundary: ", boundary.error());
  // The note is cleaned here because the journal event takes it as well; create_checkpoint_row
  // applies the same cleaning and limit to what it stores.
  std::optional<std::string> note;
  if (client_note) note = sanitize_task_text(*client_note, kCheckpointNoteLimit);

  const CheckpointRecord checkpoint =
      TRY(create_checkpoint_row(connection, workspace_id, task_id, resolved.dev_state, TriggerKind::manual, *boundary,
                                journal_degraded ? "degraded" : "healthy", note));
  // The task's pointer moves in the same transaction as the insert, so it cannot be committed
  // naming a checkpoint that was not stored.
  DbResult<std::int64_t> updated =
      connection.execute("UPDATE tasks SET latest_checkpoint_id = ?1, updated_at = ?2 WHERE task_id = ?3",
                         {checkpoint.checkpoint_id, now, task_id});
  if (!updated) return db_failure("DB_ERROR: Failed to update task latest_checkpoint_id: ", updated.error());

  JournalEventInput event;
  event.workspace_id = std::string(workspace_id);
  event.task_id = std::string(task_id);
  event.kind = EventKind::task_lifecycle;
  event.tool_name = "create_checkpoint";
  event.checkpoint_id = checkpoint.checkpoint_id;
  event.summary = checkpoint.observed_summary;
  event.client_note = note;
  if (Result<JournalEvent> appended = append_journal_event(connection, event); !appended)
    return fail("DB_ERROR", "Failed to append checkpoint event: " + appended.error());

  TRY_STATUS(commit_write_transaction(transaction, "DB_COMMIT_ERROR: Failed to commit checkpoint transaction: "));
  return checkpoint;
}

Result<std::optional<CheckpointRecord>> get_checkpoint(SqliteConnection& connection, std::string_view task_id,
                                                       std::string_view checkpoint_id,
                                                       const std::vector<std::string>& allowed_roots) {
  // Checked first so that a missing task is a failure, while a missing checkpoint of an existing
  // task is an empty result.
  TRY_STATUS(check_task_workspace(connection, task_id, allowed_roots));
  return find_task_checkpoint(connection, task_id, checkpoint_id);
}

Result<CheckpointPage> list_checkpoints_page(SqliteConnection& connection, std::string_view task_id,
                                             std::optional<std::uint64_t> limit, std::optional<std::int64_t> before_seq,
                                             std::optional<std::int64_t> after_seq,
                                             const std::vector<std::string>& allowed_roots) {
  TRY_STATUS(check_checkpoint_cursors(before_seq, after_seq));
  TRY_STATUS(check_task_workspace(connection, task_id, allowed_roots));
  return read_checkpoint_page(connection, task_id, limit, before_seq, after_seq);
}

Result<std::string> checkpoint_task_workspace(SqliteConnection& connection, std::string_view task_id) {
  // Whatever makes the lookup fail, the caller sees TASK_NOT_FOUND and not the database's own
  // error text.
  DbResult<std::string> workspace_id = query_task_workspace_id(connection, task_id);
  if (!workspace_id) return fail("TASK_NOT_FOUND", "Task '" + std::string(task_id) + "' not found");
  return std::move(*workspace_id);
}

Result<void> check_checkpoint_cursors(std::optional<std::int64_t> before_seq, std::optional<std::int64_t> after_seq) {
  if (before_seq && after_seq)
    return fail("INVALID_ARGUMENT", "Cannot specify both 'before_seq' and 'after_seq' simultaneously");
  return {};
}

Result<std::optional<CheckpointRecord>> find_task_checkpoint(SqliteConnection& connection, std::string_view task_id,
                                                             std::string_view checkpoint_id) {
  DbResult<SqliteStatement> statement =
      connection.prepare(select_checkpoints_sql("task_id = ?1 AND checkpoint_id = ?2"));
  if (!statement) return db_failure("DB_ERROR: Failed to prepare get_checkpoint query: ", statement.error());
  if (DbResult<void> bound = statement->bind({task_id, checkpoint_id}); !bound)
    return db_failure("DB_ERROR: Failed to query checkpoint: ", bound.error());
  DbResult<bool> has_row = statement->step();
  if (!has_row) return db_failure("DB_ERROR: Failed to step checkpoint row: ", has_row.error());
  if (!*has_row) return std::nullopt;
  return TRY(read_checkpoint_row(statement->row()));
}

Result<CheckpointPage> read_checkpoint_page(SqliteConnection& connection, std::string_view task_id,
                                            std::optional<std::uint64_t> limit, std::optional<std::int64_t> before_seq,
                                            std::optional<std::int64_t> after_seq) {
  // A limit of 500 becomes 100 and an absent one 20. The cap comes before the 1 is added below, so
  // a huge limit cannot overflow the sum.
  const std::uint64_t page_size = limit ? std::min(*limit, kLargestPageSize) : kDefaultPageSize;
  // Counts the task's checkpoints without regard to the cursor, so total_count is not the number
  // left to page through.
  DbResult<std::int64_t> total = query_checkpoint_count(connection, task_id);
  if (!total) return db_failure("DB_ERROR: Failed to count checkpoints: ", total.error());

  // One row more than the page tells whether more lie beyond it.
  const auto fetch_limit = static_cast<std::int64_t>(page_size + 1);
  std::string sql;
  SqlParams params{task_id};
  if (before_seq) {
    // Descending order makes LIMIT keep the rows nearest the cursor. With checkpoints 1 to 10,
    // before_seq 8 and a limit of 3, this fetches 7, 6, 5 and 4; ascending order would fetch 1 to
    // 4 instead.
    sql = select_checkpoints_sql("task_id = ?1 AND checkpoint_seq < ?2 ORDER BY checkpoint_seq DESC LIMIT ?3");
    params.insert(params.end(), {*before_seq, fetch_limit});
  } else if (after_seq) {
    // Here the nearest rows are the lowest ones: with checkpoints 1 to 10, after_seq 3 and a limit
    // of 3, this fetches 4, 5, 6 and 7.
    sql = select_checkpoints_sql("task_id = ?1 AND checkpoint_seq > ?2 ORDER BY checkpoint_seq ASC LIMIT ?3");
    params.insert(params.end(), {*after_seq, fetch_limit});
  } else {
    // Without a cursor the limit is the second parameter, not the third. In each branch the order
    // of `params` must follow the placeholders.
    sql = select_checkpoints_sql("task_id = ?1 ORDER BY checkpoint_seq DESC LIMIT ?2");
    params.emplace_back(fetch_limit);
  }
  DbResult<SqliteStatement> statement = connection.prepare(sql);
  if (!statement) return db_failure("DB_ERROR: Failed to prepare checkpoints query: ", statement.error());
  if (DbResult<void> bound = statement->bind(params); !bound)
    return db_failure("DB_ERROR: Failed to execute checkpoints query: ", bound.error());

  CheckpointPage page;
  std::uint64_t fetched = 0;
  while (true) {
    DbResult<bool> has_row = statement->step();
    if (!has_row) return db_failure("DB_ERROR: Failed to fetch checkpoint row: ", has_row.error());
    if (!*has_row) break;
    // One unreadable row fails the whole page, even when it is the extra row that would not be
    // returned.
    CheckpointRecord checkpoint = TRY(read_checkpoint_row(statement->row()));
    // The extra row is counted but not kept, and has_more rests on that count.
    if (++fetched <= page_size) page.checkpoints.push_back(std::move(checkpoint));
  }
  // Rows fetched newest first are turned round, so 7, 6, 5 leaves as 5, 6, 7; the after_seq query
  // is ascending already.
  if (!after_seq) std::reverse(page.checkpoints.begin(), page.checkpoints.end());
  // A negative count is raised to 0 first, since the cast to unsigned would make it a huge number.
  page.total_count = static_cast<std::uint64_t>(std::max<std::int64_t>(*total, 0));
  page.has_more = fetched > page_size;
  // The cursor is the page's edge in the direction of travel: 5 for the page 5, 6, 7 going back, 6
  // for the page 4, 5, 6 going forward. Passed as the same kind of cursor, it continues without
  // overlap because both bounds are exclusive. A limit of 0 still fetches one row, so has_more can
  // be true with an empty page, which has no edge to name.
  if (page.has_more && !page.checkpoints.empty())
    page.next_cursor = after_seq ? page.checkpoints.back().checkpoint_seq : page.checkpoints.front().checkpoint_seq;
  return page;
}

}  // namespace tessarune
