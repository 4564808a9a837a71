#pragma once
// The event journal (table events): the append-only record of what happened in a
// workspace. Appending redacts the summary and the note first; listing pages by the
// one table-wide sequence number, through the (workspace_id, event_seq) and
// (task_id, event_seq) indexes, so a page costs the same however long the journal is.
//
// Every operation runs on a connection its caller holds under the harness database
// lock, inside the caller's transaction when one is open.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/db_open.h"
#include "harness/sqlite_connection.h"
#include "harness/sqlite_row.h"
#include "records/journal_records.h"
#include "records/result.h"

namespace tessarune {

// What a caller hands to the journal; the store adds the sequence number, the id,
// the time and the redaction metadata.
struct JournalEventInput {
  std::string workspace_id;            // must name a registered workspace
  std::optional<std::string> task_id;  // must name an existing task when given
  EventKind kind = EventKind::task_lifecycle;
  std::string tool_name;
  std::optional<std::string> request_id;
  std::optional<std::string> operation_id;
  EventStatus status = EventStatus::succeeded;
  std::vector<std::string> target_refs;  // stored as given, never redacted
  std::optional<std::string> change_id;
  std::optional<std::string> checkpoint_id;
  std::optional<std::string> before_sha256;
  std::optional<std::string> after_sha256;
  std::optional<std::int32_t> exit_code;
  std::uint64_t duration_ms = 0;
  std::string summary;
  std::optional<std::string> client_note;
};

inline constexpr std::string_view kJournalRedactionReason = "Sensitive token or credential redacted from journal entry";

// The 20 columns of an event row in the order read_journal_event_row reads them, for
// the callers that select event rows with statements of their own.
inline constexpr std::string_view kJournalEventColumns =
    "event_seq, event_id, workspace_id, task_id, timestamp, kind, tool_name, request_id, operation_id, status, "
    "target_refs_json, change_id, checkpoint_id, before_sha256, after_sha256, exit_code, duration_ms, summary, "
    "client_note, redaction_json";

// Inserts one row and returns the stored event. The only failure is
// "DB_ERROR: Failed to append journal event: ..." (an unknown workspace or task
// fails here, through the foreign keys).
Result<JournalEvent> append_journal_event(SqliteConnection& connection, const JournalEventInput& input);

// Which events one page of the journal holds.
struct JournalQuery {
  std::optional<std::string> task_id;
  std::optional<std::string> workspace_id;
  std::optional<std::uint64_t> limit;  // capped at 100; 30 when absent
  std::optional<std::int64_t> before_seq;
  std::optional<std::int64_t> after_seq;  // ignored when before_seq is given
  std::optional<EventKind> kind;
};

// One page of events in ascending event_seq, filtered by task, workspace and kind
// where given: with before_seq the newest `limit` events below it, else with
// after_seq the oldest `limit` events above it, else the newest `limit` events.
// A corrupt row fails the whole page with its row error.
Result<std::vector<JournalEvent>> query_journal_events(SqliteConnection& connection, const JournalQuery& query);

// The task's event with the greatest event_seq; none when it has no events.
Result<std::optional<JournalEvent>> get_last_event(SqliteConnection& connection, std::string_view task_id);

// Maps one row of kJournalEventColumns. A column of the wrong type gives
// "DB_ERROR: Failed to read <column>: ..."; an unknown kind or status, or target refs
// or redaction JSON that do not read, give the JOURNAL_EVENT_CORRUPT texts.
Result<JournalEvent> read_journal_event_row(const SqliteRow& row);

// "DB_ERROR: Failed to read checkpoint_id: {}", shared with the memory row reader.
Failure format_checkpoint_id_read_error(const DbError& error);

// --- under the harness database lock ("DB_LOCK_ERROR: Database mutex poisoned") ---

// The executor's journal write: a failed append (not a poisoned lock) sets the
// database's journal_degraded flag for the rest of the process.
Result<JournalEvent> with_db_append_journal_event(const HarnessDb& db, const JournalEventInput& input);

// query_journal_events, for the get_task_history action.
Result<std::vector<JournalEvent>> with_db_get_task_history(const HarnessDb& db, const JournalQuery& query);

// Whether an append of the executor's journal write has failed in this process.
bool journal_degraded(const HarnessDb& db);

}  // namespace tessarune
