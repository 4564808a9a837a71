/*
 * Turns a checkpoint into a database row and back. Writing takes the task's next sequence number,
 * makes an id, builds the one-line summary and inserts all of it; reading takes the columns by
 * position and refuses values that it does not recognise. Neither direction opens a transaction or
 * checks the workspace, which is left to the callers.
 */
#include "harness/checkpoints/checkpoint_rows.h"

#include "harness/column_reads.h"
#include "harness/events/secret_redaction.h"
#include "harness/row_queries.h"
#include "harness/unix_time_text.h"
#include "platform/uuid.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

constexpr std::size_t kShownHeadCharacters = 7;

// The twelve placeholders are filled by position from the list in create_checkpoint_row, so a new
// or moved column must change in both places.
constexpr std::string_view kInsertCheckpoint =
    "INSERT INTO checkpoints (checkpoint_id, workspace_id, task_id, checkpoint_seq, trigger_kind, "
    "snapshot_schema_version, dev_state_json, journal_event_seq, journal_health, observed_summary, client_note, "
    "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";

std::string status_part(const GitWorktreeStatus& status, std::uint64_t changed_file_count) {
  // There is no default case, so a compiler that warns about unhandled enum values can point out a
  // new state. Unknown leaves the switch for the shared return below.
  switch (status.state) {
    case GitWorktreeState::clean: return "clean";
    case GitWorktreeState::dirty: return std::to_string(changed_file_count) + " dirty";
    case GitWorktreeState::unknown: break;
  }
  return "unknown";
}

Failure corrupt_checkpoint(std::string_view what, std::string_view checkpoint_id) {
  return corrupt_row_failure("CHECKPOINT_CORRUPT", what, "checkpoint", checkpoint_id);
}

}  // namespace

// Sequence number 4, head "a1b2c3d4e5" and a dirty tree of 3 changed files give "Checkpoint #4
// (...) at a1b2c3d [3 dirty]", with the trigger's text in the round brackets.
std::string build_observed_summary(TriggerKind trigger, std::int64_t checkpoint_seq,
                                   const std::optional<std::string>& head, const GitWorktreeStatus& status,
                                   std::uint64_t changed_file_count) {
  // The cut goes through utf8_prefix_length rather than straight to 7 bytes, so that it does not
  // split a multi-byte character. A repository without a head shows "no-head".
  const std::string shown_head =
      head ? head->substr(0, utf8_prefix_length(*head, kShownHeadCharacters)) : std::string("no-head");
  return "Checkpoint #" + std::to_string(checkpoint_seq) + " (" + std::string(enum_text(trigger)) + ") at " +
         shown_head + " [" + status_part(status, changed_file_count) + "]";
}

Result<CheckpointRecord> create_checkpoint_row(SqliteConnection& connection, std::string_view workspace_id,
                                               std::string_view task_id, const DevState& dev_state,
                                               TriggerKind trigger_kind, std::int64_t journal_event_seq,
                                               std::string_view journal_health,
                                               const std::optional<std::string>& client_note) {
  // The number is read here and used by the insert below, so the caller must hold one write
  // transaction across both, as create_checkpoint_in does. Otherwise another writer could take the
  // same number in between.
  DbResult<std::int64_t> next_seq = query_next_checkpoint_seq(connection, task_id);
  if (!next_seq) return db_failure("DB_ERROR: Failed to calculate next checkpoint_seq: ", next_seq.error());
  Result<std::string> hex = random_uuid_v4_hex();
  if (!hex) return fail("DB_ERROR", "Failed to insert checkpoint record: " + hex.error());

  CheckpointRecord checkpoint;
  checkpoint.checkpoint_id = "chk_" + *hex;
  checkpoint.workspace_id = std::string(workspace_id);
  checkpoint.task_id = std::string(task_id);
  checkpoint.checkpoint_seq = *next_seq;
  checkpoint.trigger_kind = trigger_kind;
  checkpoint.snapshot_schema_version = kSnapshotSchemaVersion;
  checkpoint.dev_state = dev_state;
  checkpoint.journal_event_seq = journal_event_seq;
  // Text other than "degraded" is stored as "healthy", which keeps the column to the two values
  // that read_checkpoint_row accepts.
  checkpoint.journal_health = journal_health == "degraded" ? "degraded" : "healthy";
  // The summary is stored as text and read back as it is, so a later change of its wording leaves
  // existing rows with the old one.
  checkpoint.observed_summary = build_observed_summary(trigger_kind, *next_seq, dev_state.git.head,
                                                       dev_state.git.status, dev_state.git.changed_file_count);
  if (client_note) checkpoint.client_note = sanitize_task_text(*client_note, kCheckpointNoteLimit);
  checkpoint.created_at = current_unix_seconds_text();

  DbResult<std::int64_t> inserted = connection.execute(
      kInsertCheckpoint,
      {checkpoint.checkpoint_id, checkpoint.workspace_id, checkpoint.task_id, checkpoint.checkpoint_seq,
       enum_text(trigger_kind), kSnapshotSchemaVersion, serialize_dev_state_text(dev_state), journal_event_seq,
       checkpoint.journal_health, checkpoint.observed_summary, checkpoint.client_note, checkpoint.created_at});
  if (!inserted) return db_failure("DB_ERROR: Failed to insert checkpoint record: ", inserted.error());
  return checkpoint;
}

// The column numbers follow the order of kCheckpointColumns, which the SELECT statements are built
// from; moving a name there means renumbering here.
Result<CheckpointRecord> read_checkpoint_row(const SqliteRow& row) {
  CheckpointRecord checkpoint;
  // Read first because the failures further down name the checkpoint by this id.
  checkpoint.checkpoint_id = TRY(read_column(row.text(0), "checkpoint_id"));
  checkpoint.workspace_id = TRY(read_column(row.text(1), "workspace_id"));
  checkpoint.task_id = TRY(read_column(row.text(2), "task_id"));
  checkpoint.checkpoint_seq = TRY(read_column(row.int64(3), "checkpoint_seq"));

  const std::string trigger = TRY(read_column(row.text(4), "trigger_kind"));
  const std::optional<TriggerKind> parsed_trigger = parse_trigger_kind(trigger);
  if (!parsed_trigger) return corrupt_checkpoint("Invalid trigger_kind '" + trigger + "'", checkpoint.checkpoint_id);
  checkpoint.trigger_kind = *parsed_trigger;

  checkpoint.snapshot_schema_version = TRY(read_column(row.int64(5), "snapshot_schema_version"));
  // Tested before the snapshot is parsed, so that a row of another schema version is reported as
  // unsupported and not as corrupt.
  if (checkpoint.snapshot_schema_version != kSnapshotSchemaVersion)
    return fail("UNSUPPORTED_SNAPSHOT_SCHEMA_VERSION", "Checkpoint '" + checkpoint.checkpoint_id +
                                                           "' has snapshot schema version " +
                                                           std::to_string(checkpoint.snapshot_schema_version) +
                                                           ", expected " + std::to_string(kSnapshotSchemaVersion));

  const std::string dev_state = TRY(read_column(row.text(6), "dev_state_json"));
  Result<DevState> snapshot = deserialize_dev_state(dev_state);
  // The parser's own error is passed along as well, under a code separate from the one for a bad
  // trigger or health value.
  if (!snapshot)
    return corrupt_row_failure("CHECKPOINT_SNAPSHOT_CORRUPT", "Failed to deserialize DevState snapshot", "checkpoint",
                               checkpoint.checkpoint_id, snapshot.error());
  checkpoint.dev_state = std::move(*snapshot);

  checkpoint.journal_event_seq = TRY(read_column(row.int64(7), "journal_event_seq"));
  checkpoint.journal_health = TRY(read_column(row.text(8), "journal_health"));
  // Reading is stricter than writing: an unexpected value is a failure here and is not turned into
  // "healthy".
  if (checkpoint.journal_health != "healthy" && checkpoint.journal_health != "degraded")
    return corrupt_checkpoint("Invalid journal_health '" + checkpoint.journal_health + "'", checkpoint.checkpoint_id);

  checkpoint.observed_summary = TRY(read_column(row.text(9), "observed_summary"));
  // The note is the one column read as optional, since a checkpoint may be made without one.
  DbResult<std::optional<std::string>> note = row.optional_text(10);
  if (!note) return format_client_note_read_error(note.error());
  checkpoint.client_note = std::move(*note);
  DbResult<std::string> created_at = row.text(11);
  if (!created_at) return format_created_at_read_error(created_at.error());
  checkpoint.created_at = std::move(*created_at);
  return checkpoint;
}

// The result becomes the checkpoint's journal_event_seq. For a boundary that matches the stored
// row, call it inside the transaction that inserts the row.
DbResult<std::int64_t> read_journal_boundary(SqliteConnection& connection, std::string_view task_id) {
  return query_last_task_event_seq(connection, task_id);
}

Failure format_created_at_read_error(const DbError& error) { return column_read_failure("created_at", error); }
Failure format_client_note_read_error(const DbError& error) { return column_read_failure("client_note", error); }

}  // namespace tessarune
