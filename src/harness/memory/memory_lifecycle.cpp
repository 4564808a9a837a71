/*
 * Moves a memory between lifecycle states: promotion makes a candidate active and supersedes the
 * active memory of the same category and key, while forgetting archives an active or candidate
 * one. Both follow the same path inside one write transaction: change the rows, read the memory
 * back, append a journal event, commit. Any failure on the way returns before the commit, so a
 * state change and its event are committed together or not at all. The _row functions resolve the
 * workspace first and then call the _in functions, which expect a resolved one.
 */
#include "harness/memory/memory_lifecycle.h"

#include "harness/events/event_journal.h"
#include "harness/memory/memory_rows.h"
#include "harness/memory/memory_texts.h"
#include "harness/row_queries.h"
#include "harness/sqlite_transaction.h"
#include "harness/unix_time_text.h"
#include "harness/workspace/workspace_registry.h"

namespace tessarune {
namespace {

// One memory by a statement of the memory columns; none when no row matches.
Result<std::optional<MemoryRecord>> fetch_memory(SqliteConnection& connection, std::string_view where,
                                                 const SqlParams& params) {
  // The where text becomes part of the SQL, so its numbered placeholders must match the order of
  // params. Only the first row is read, which is enough because the clauses used here select by
  // memory id.
  DbResult<SqliteStatement> statement = connection.prepare(select_memories_sql(where));
  if (!statement) return db_failure("DB_ERROR: Failed to prepare memory fetch: ", statement.error());
  if (DbResult<void> bound = statement->bind(params); !bound)
    return db_failure("DB_ERROR: Failed to query memory: ", bound.error());
  DbResult<bool> has_row = statement->step();
  if (!has_row) return db_failure("DB_ERROR: Failed to step memory: ", has_row.error());
  // Absence is a success without a value, which lets each caller word its own MEMORY_NOT_FOUND.
  if (!*has_row) return std::nullopt;
  return TRY(read_memory_row(statement->row()));
}

// The memory as stored after the change made in this transaction.
Result<MemoryRecord> read_back(SqliteConnection& connection, std::string_view where, const SqlParams& params,
                               std::string_view memory_id) {
  std::optional<MemoryRecord> memory = TRY(fetch_memory(connection, where, params));
  if (!memory) return fail("MEMORY_NOT_FOUND", "Memory " + in_single_quotes(memory_id) + " missing");
  return std::move(*memory);
}

// Joins category and key with a colon, the form in which journal events refer to a memory by its
// key rather than its id.
std::string key_ref(const MemoryRecord& memory) {
  return std::string(enum_text(memory.category)) + ":" + memory.key;
}

// Fills in the parts that both events share. The summary is left for the caller, as are the
// extras: promotion adds the memory id to target_refs, forgetting sets client_note.
JournalEventInput memory_event(const MemoryRecord& memory, std::string_view tool_name) {
  JournalEventInput event;
  event.workspace_id = memory.workspace_id;
  event.task_id = memory.task_id;
  event.checkpoint_id = memory.checkpoint_id;
  event.kind = EventKind::mutation;
  event.status = EventStatus::succeeded;
  event.tool_name = std::string(tool_name);
  event.target_refs = {key_ref(memory)};
  return event;
}

// The memory's category and key as the summaries show them: "[<category>]: '<key>'".
std::string summary_subject(const MemoryRecord& memory) {
  return "[" + std::string(enum_text(memory.category)) + "]: " + in_single_quotes(memory.key);
}

// Parameters must be bound as workspace id, then memory id. Matching both keeps a memory of
// another workspace from being found by its id.
constexpr std::string_view kByWorkspaceAndId = "WHERE workspace_id = ?1 AND memory_id = ?2";

}  // namespace

Result<MemoryRecord> promote_memory_row(SqliteConnection& connection, std::string_view workspace_id_or_path,
                                        std::string_view memory_id, const std::vector<std::string>& allowed_roots) {
  const WorkspaceRecord workspace = TRY(resolve_workspace(connection, workspace_id_or_path, allowed_roots));
  return promote_memory_in(connection, workspace, memory_id);
}

Result<MemoryRecord> promote_memory_in(SqliteConnection& connection, const WorkspaceRecord& workspace,
                                       std::string_view memory_id) {
  const std::string& workspace_id = workspace.workspace_id;
  // One timestamp serves both updates, so a superseded memory and its successor carry the same
  // updated_at.
  const std::string now = current_unix_seconds_text();
  SqliteTransaction transaction = TRY(begin_write_transaction(connection));

  const SqlParams by_id{workspace_id, memory_id};
  const std::optional<MemoryRecord> found = TRY(fetch_memory(connection, kByWorkspaceAndId, by_id));
  if (!found)
    return fail("MEMORY_NOT_FOUND",
                "Memory " + in_single_quotes(memory_id) + " not found in workspace " + in_single_quotes(workspace_id));
  // A second promotion of the same memory ends here, because the first left it active. The check
  // runs inside the write transaction, on the row that the updates below will change.
  if (found->lifecycle_state != MemoryLifecycleState::candidate)
    return fail("INVALID_LIFECYCLE_STATE", "Memory " + in_single_quotes(memory_id) + " is in state " +
                                               in_single_quotes(enum_text(found->lifecycle_state)) +
                                               ", only 'candidate' memories can be promoted");

  // A failed lookup counts as no active memory: should one exist after all, the
  // unique index on active keys refuses the activation below.
  DbResult<std::string> active =
      query_active_memory_id(connection, workspace_id, enum_text(found->category), found->key);
  DbResult<std::int64_t> activated;
  // The old memory has to leave the active state first, since the unique index allows one active
  // memory per key. If A is active and B is the candidate, A becomes superseded, then B becomes
  // active with supersedes_memory_id = A.
  if (active) {
    DbResult<std::int64_t> superseded = connection.execute(
        "UPDATE memories SET lifecycle_state = 'superseded', is_active = 0, updated_at = ?1 WHERE memory_id = ?2",
        {now, *active});
    if (!superseded)
      return db_failure("DB_ERROR: Failed to supersede existing memory " + in_single_quotes(*active) + ": ",
                        superseded.error());
    activated = connection.execute(
        "UPDATE memories SET lifecycle_state = 'active', is_active = 1, supersedes_memory_id = ?1, updated_at = ?2 "
        "WHERE memory_id = ?3",
        {*active, now, memory_id});
  } else {
    // Without a predecessor, supersedes_memory_id is left as stored. Matching by memory_id alone
    // is enough, as the fetch above has already tied the id to this workspace.
    activated = connection.execute(
        "UPDATE memories SET lifecycle_state = 'active', is_active = 1, updated_at = ?1 WHERE memory_id = ?2",
        {now, memory_id});
  }
  if (!activated)
    return db_failure("DB_ERROR: Failed to promote candidate memory " + in_single_quotes(memory_id) + ": ",
                      activated.error());

  // Read before the commit but on the same connection, so it shows the new state. The event can
  // still be built from the earlier row, because the updates leave category, key, task and
  // checkpoint untouched.
  MemoryRecord promoted = TRY(read_back(connection, kByWorkspaceAndId, by_id, memory_id));
  JournalEventInput event = memory_event(*found, "promote_memory");
  event.target_refs.push_back(std::string(memory_id));
  event.summary = "Promoted memory " + summary_subject(*found) + " to active";
  if (active) event.summary += " (supersedes " + in_single_quotes(*active) + ")";
  if (Result<JournalEvent> appended = append_journal_event(connection, event); !appended)
    return fail("DB_ERROR", "Failed to append promote_memory event: " + appended.error());
  TRY_STATUS(commit_write_transaction(transaction, "DB_COMMIT_ERROR: Failed to commit promote_memory: "));
  return promoted;
}

Result<MemoryRecord> forget_memory_row(SqliteConnection& connection, std::string_view workspace_id_or_path,
                                       std::string_view memory_id, const std::optional<std::string>& reason,
                                       const std::vector<std::string>& allowed_roots) {
  const WorkspaceRecord workspace = TRY(resolve_workspace(connection, workspace_id_or_path, allowed_roots));
  return forget_memory_in(connection, workspace, memory_id, reason);
}

Result<MemoryRecord> forget_memory_in(SqliteConnection& connection, const WorkspaceRecord& workspace,
                                      std::string_view memory_id, const std::optional<std::string>& reason) {
  const std::string& workspace_id = workspace.workspace_id;
  const std::string now = current_unix_seconds_text();
  std::optional<std::string> stored_reason;
  // The stored reason is the normalized text, held to kArchiveReasonLimit; with no reason given,
  // archive_reason is written as null.
  if (reason) stored_reason = normalize_memory_text(*reason, kArchiveReasonLimit);
  SqliteTransaction transaction = TRY(begin_write_transaction(connection));

  // The state condition sits in the UPDATE itself, so check and change are one step and the row
  // count tells whether anything matched.
  DbResult<std::int64_t> archived = connection.execute(
      "UPDATE memories SET lifecycle_state = 'archived', is_active = 0, archived_at = ?1, archive_reason = ?2, "
      "updated_at = ?3 WHERE memory_id = ?4 AND workspace_id = ?5 AND lifecycle_state IN ('active', 'candidate')",
      {now, stored_reason, now, memory_id, workspace_id});
  if (!archived) return db_failure("DB_ERROR: Failed to deactivate memory: ", archived.error());
  // Zero rows covers an unknown id, a memory of another workspace, and one already archived or
  // superseded, so forgetting twice fails the second time.
  if (*archived == 0)
    return fail("MEMORY_NOT_FOUND", "Active or candidate memory " + in_single_quotes(memory_id) +
                                        " not found in workspace " + in_single_quotes(workspace_id));

  // The id alone will do here, since the update has just matched it within the workspace.
  MemoryRecord forgotten = TRY(read_back(connection, "WHERE memory_id = ?1", {memory_id}, memory_id));
  JournalEventInput event = memory_event(forgotten, "forget_memory");
  event.summary = "Archived memory " + summary_subject(forgotten);
  // Taken from the row read back, so the journal carries the reason as stored, not as the caller
  // typed it.
  event.client_note = forgotten.archive_reason;
  if (Result<JournalEvent> appended = append_journal_event(connection, event); !appended)
    return fail("DB_ERROR", "Failed to append forget_memory event: " + appended.error());
  TRY_STATUS(commit_write_transaction(transaction, "DB_COMMIT_ERROR: Failed to commit forget_memory transaction: "));
  return forgotten;
}

}  // namespace tessarune
