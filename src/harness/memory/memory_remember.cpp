/*
 * Checks a proposed memory and stores it as a candidate. The input is normalized into a record
 * first; then the linked task, checkpoint and journal event are checked against the workspace and
 * against each other, and the task they agree on goes into the record. Only then does a write
 * transaction open for the row and its journal event, so input refused by these checks never
 * reaches it. Both writes come before the single commit, and the record handed back is the one
 * built in memory, not read again.
 */
#include "harness/memory/memory_remember.h"

#include "harness/events/event_journal.h"
#include "harness/memory/memory_texts.h"
#include "harness/row_queries.h"
#include "harness/sqlite_transaction.h"
#include "harness/unix_time_text.h"
#include "harness/workspace/workspace_registry.h"
#include "harness/workspace/workspace_rows.h"
#include "platform/uuid.h"

namespace tessarune {
namespace {

// The owner goes in unquoted so that it can be a phrase as well as a task id, as in "Journal event
// '7' belongs to no task (workspace-level), but task 't1' was specified".
Failure source_event_task_mismatch(std::int64_t seq, std::string_view owner, std::string_view specified) {
  return fail("SOURCE_EVENT_TASK_MISMATCH", "Journal event '" + std::to_string(seq) + "' belongs to " +
                                                std::string(owner) + ", but task " + in_single_quotes(specified) +
                                                " was specified");
}

Result<void> check_task(SqliteConnection& connection, std::string_view workspace_id, const std::string& task_id) {
  DbResult<std::string> owner = query_task_workspace_for_memory(connection, task_id);
  const std::string where = " workspace " + in_single_quotes(workspace_id);
  if (!owner) return fail("TASK_NOT_FOUND", "Task " + in_single_quotes(task_id) + " not found in" + where);
  // A task held by another workspace gets its own mismatch code instead of being reported as not
  // found.
  if (*owner != workspace_id)
    return fail("TASK_WORKSPACE_MISMATCH", "Task " + in_single_quotes(task_id) + " does not belong to" + where);
  return {};
}

// effective_task is both input and output: with a value it must equal the checkpoint's task,
// without one it takes that task over for the checks that follow and for the record.
Result<void> check_checkpoint(SqliteConnection& connection, std::string_view workspace_id,
                              const std::string& checkpoint_id, std::optional<std::string>& effective_task) {
  DbResult<std::pair<std::string, std::string>> owner = query_checkpoint_owner(connection, checkpoint_id);
  const std::string where = " workspace " + in_single_quotes(workspace_id);
  if (!owner)
    return fail("CHECKPOINT_NOT_FOUND", "Checkpoint " + in_single_quotes(checkpoint_id) + " not found in" + where);
  const auto& [owner_workspace, owner_task] = *owner;
  // Ownership is settled before the task is looked at, so a checkpoint of another workspace cannot
  // set effective_task.
  if (owner_workspace != workspace_id)
    return fail("CHECKPOINT_WORKSPACE_MISMATCH",
                "Checkpoint " + in_single_quotes(checkpoint_id) + " does not belong to" + where);
  if (!effective_task) {
    effective_task = owner_task;
  } else if (*effective_task != owner_task) {
    return fail("CHECKPOINT_TASK_MISMATCH", "Checkpoint " + in_single_quotes(checkpoint_id) + " belongs to task " +
                                                in_single_quotes(owner_task) + ", but task " +
                                                in_single_quotes(*effective_task) + " was specified");
  }
  return {};
}

Result<void> check_source_event(SqliteConnection& connection, std::string_view workspace_id, std::int64_t seq,
                                std::optional<std::string>& effective_task) {
  // Tested before the lookup, so 0 or a negative number is refused as an argument and not reported
  // as a missing event.
  if (seq <= 0) return fail("INVALID_ARGUMENT", "'source_event_seq' must be a positive integer");
  DbResult<std::pair<std::string, std::optional<std::string>>> owner = query_event_owner(connection, seq);
  if (!owner)
    return fail("SOURCE_EVENT_NOT_FOUND", "Journal event with sequence '" + std::to_string(seq) +
                                              "' does not exist in workspace " + in_single_quotes(workspace_id));
  const auto& [owner_workspace, owner_task] = *owner;
  if (owner_workspace != workspace_id)
    return fail("SOURCE_EVENT_WORKSPACE_MISMATCH", "Journal event '" + std::to_string(seq) + "' belongs to workspace " +
                                                       in_single_quotes(owner_workspace) + ", not " +
                                                       in_single_quotes(workspace_id));
  // An event without a task fits only a memory without one: if a task was given or came from the
  // checkpoint, the link is refused; otherwise effective_task stays empty and the memory belongs
  // to no task.
  if (!owner_task) {
    if (effective_task) return source_event_task_mismatch(seq, "no task (workspace-level)", *effective_task);
  } else if (!effective_task) {
    // Reached when neither a task nor a checkpoint was given, since a checkpoint that passed its
    // check has set the task by now.
    effective_task = owner_task;
  } else if (*effective_task != *owner_task) {
    return source_event_task_mismatch(seq, *owner_task, *effective_task);
  }
  return {};
}

// Built from the finished record, so the journal shows the normalized key and the agreed task,
// while the content stays out of it. With the category text general and the key build, the target
// is general:build.
JournalEventInput remember_event(const MemoryRecord& memory) {
  const std::string category(enum_text(memory.category));
  JournalEventInput event;
  event.workspace_id = memory.workspace_id;
  event.task_id = memory.task_id;
  event.kind = EventKind::mutation;
  event.tool_name = "remember_memory";
  event.status = EventStatus::succeeded;
  event.target_refs = {category + ":" + memory.key};
  event.checkpoint_id = memory.checkpoint_id;
  event.summary = "Proposed candidate memory [" + category + "]: '" + memory.key + "'";
  return event;
}

}  // namespace

Result<std::optional<std::string>> validate_memory_links(SqliteConnection& connection, std::string_view workspace_id,
                                                         const std::optional<std::string>& task_id,
                                                         const std::optional<std::string>& checkpoint_id,
                                                         std::optional<std::int64_t> source_event_seq) {
  // Carried from the task to the checkpoint to the event, each check seeing what the earlier ones
  // left. With no task given, a checkpoint of task A and an event of task B, the checkpoint sets A
  // and the event then fails with SOURCE_EVENT_TASK_MISMATCH.
  std::optional<std::string> effective_task;
  if (task_id) {
    TRY_STATUS(check_task(connection, workspace_id, *task_id));
    effective_task = task_id;
  }
  if (checkpoint_id) TRY_STATUS(check_checkpoint(connection, workspace_id, *checkpoint_id, effective_task));
  if (source_event_seq) TRY_STATUS(check_source_event(connection, workspace_id, *source_event_seq, effective_task));
  return effective_task;
}

Result<MemoryRecord> remember_memory_row(SqliteConnection& connection, std::string_view workspace_id_or_path,
                                         const NewMemory& memory, const std::vector<std::string>& allowed_roots) {
  const WorkspaceRecord workspace = TRY(resolve_workspace(connection, workspace_id_or_path, allowed_roots));
  return remember_memory_in(connection, workspace, memory);
}

Result<MemoryRecord> remember_memory_in(SqliteConnection& connection, const WorkspaceRecord& workspace,
                                        const NewMemory& memory) {
  MemoryRecord record;
  // Every later step uses the resolved id, whether the caller named an id or a path.
  record.workspace_id = workspace.workspace_id;
  record.category = memory.category;
  record.key = normalize_memory_text(memory.key, kMemoryKeyLimit);
  // Tested after normalizing, so a key of blanks alone is refused too, before any link is looked
  // up.
  if (record.key.empty()) return fail("INVALID_ARGUMENT", "'key' cannot be empty");
  record.content = normalize_memory_text(memory.content, kMemoryContentLimit);
  if (record.content.empty()) return fail("INVALID_ARGUMENT", "'content' cannot be empty");
  if (memory.tags) record.tags = normalize_memory_tags(*memory.tags);
  record.provenance = memory.provenance;
  record.confidence = normalize_memory_confidence(memory.confidence);
  record.created_at = current_unix_seconds_text();
  // Copied instead of reading the clock again, so a new memory has two equal times.
  record.updated_at = record.created_at;
  // This state and the inactive flag repeat the literals 'candidate' and 0 of the INSERT below;
  // the record is not read back, so both places have to change together.
  record.lifecycle_state = MemoryLifecycleState::candidate;
  record.is_active = false;
  record.checkpoint_id = memory.checkpoint_id;
  record.source_event_seq = memory.source_event_seq;
  // The returned task is stored, not memory.task_id: a memory that names just a checkpoint still
  // gets that checkpoint's task.
  record.task_id = TRY(validate_memory_links(connection, record.workspace_id, memory.task_id, memory.checkpoint_id,
                                             memory.source_event_seq));

  SqliteTransaction transaction = TRY(begin_write_transaction(connection));
  Result<std::string> hex = random_uuid_v4_hex();
  // A failed id draw is reported with the insert's failure text, as the row cannot be written
  // without its id.
  if (!hex) return fail("DB_ERROR", "Failed to insert candidate memory: " + hex.error());
  record.memory_id = "mem_" + *hex;
  // The 18 columns take 13 bound values and five literals. The placeholder numbers follow the
  // order of the value list below, so a new bound column needs its value at the matching place.
  DbResult<std::int64_t> inserted = connection.execute(
      "INSERT INTO memories (memory_id, workspace_id, task_id, checkpoint_id, category, key, content, tags_json, "
      "source_event_seq, confidence, provenance_json, lifecycle_state, supersedes_memory_id, is_active, created_at, "
      "updated_at, archived_at, archive_reason) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 'candidate', NULL, 0, ?12, ?13, NULL, NULL)",
      {record.memory_id, record.workspace_id, record.task_id, record.checkpoint_id, enum_text(record.category),
       record.key, record.content, string_list_json(record.tags), record.source_event_seq, record.confidence,
       serialize_memory_provenance_text(record.provenance), record.created_at, record.updated_at});
  if (!inserted) return db_failure("DB_ERROR: Failed to insert candidate memory: ", inserted.error());
  // Has to be read before the event is appended: SQLite keeps just the latest rowid of the
  // connection, and a further insert would replace it.
  record.memory_seq = connection.last_insert_rowid();

  // Returning here skips the commit, so the memory row is not committed without its event.
  if (Result<JournalEvent> event = append_journal_event(connection, remember_event(record)); !event)
    return fail("DB_ERROR", "Failed to append memory event: " + event.error());
  TRY_STATUS(commit_write_transaction(transaction, "DB_COMMIT_ERROR: Failed to commit remember_memory: "));
  return record;
}

}  // namespace tessarune
