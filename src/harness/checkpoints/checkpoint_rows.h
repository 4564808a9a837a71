#pragma once
// Checkpoints of a task (table checkpoints): numbered snapshots of the workspace's
// development state, the journal position they cover and whether the journal was
// healthy then. This file writes and reads one row; the task life cycle and the
// agent's manual checkpoint call create_checkpoint_row inside their own
// transactions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "harness/sqlite_connection.h"
#include "harness/sqlite_row.h"
#include "records/checkpoint_records.h"
#include "records/repository_state.h"
#include "records/result.h"

namespace tessarune {

inline constexpr std::int64_t kSnapshotSchemaVersion = 1;
// Notes are cut to this many characters (after the stored-text cap of the redaction).
inline constexpr std::size_t kCheckpointNoteLimit = 2000;

// The 12 checkpoint columns in the order read_checkpoint_row reads them.
inline constexpr std::string_view kCheckpointColumns =
    "checkpoint_id, workspace_id, task_id, checkpoint_seq, trigger_kind, snapshot_schema_version, dev_state_json, "
    "journal_event_seq, journal_health, observed_summary, client_note, created_at";

// "Checkpoint #<seq> (<trigger>) at <first 7 of head>|no-head [clean|<n> dirty|unknown]".
std::string build_observed_summary(TriggerKind trigger, std::int64_t checkpoint_seq,
                                   const std::optional<std::string>& head, const GitWorktreeStatus& status,
                                   std::uint64_t changed_file_count);

// Inserts the task's next checkpoint (one more than its highest number) and returns
// exactly what was stored. The note is redacted and cut; the health is "degraded"
// only when given exactly so. Runs inside the caller's transaction when one is open.
// Failures: "DB_ERROR: Failed to calculate next checkpoint_seq: ...",
// "DB_ERROR: Failed to insert checkpoint record: ..." (a violated constraint too).
Result<CheckpointRecord> create_checkpoint_row(SqliteConnection& connection, std::string_view workspace_id,
                                               std::string_view task_id, const DevState& dev_state,
                                               TriggerKind trigger_kind, std::int64_t journal_event_seq,
                                               std::string_view journal_health,
                                               const std::optional<std::string>& client_note);

// Maps one row of kCheckpointColumns and checks the trigger, the snapshot version,
// the stored DevState and the health text (the CHECKPOINT_CORRUPT,
// UNSUPPORTED_SNAPSHOT_SCHEMA_VERSION and CHECKPOINT_SNAPSHOT_CORRUPT texts).
Result<CheckpointRecord> read_checkpoint_row(const SqliteRow& row);

// The highest event_seq among the task's events, 0 when it has none.
DbResult<std::int64_t> read_journal_boundary(SqliteConnection& connection, std::string_view task_id);

// "DB_ERROR: Failed to read created_at: {}" and "DB_ERROR: Failed to read client_note: {}",
// shared with the other row readers.
Failure format_created_at_read_error(const DbError& error);
Failure format_client_note_read_error(const DbError& error);

}  // namespace tessarune
