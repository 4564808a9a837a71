/*
 * Writes journal events to the events table and maps its rows back to JournalEvent. An append
 * redacts, builds the event in memory, inserts it and returns that same object with its new
 * sequence number, so nothing is read back. Both queries select kJournalEventColumns and hand
 * their rows to read_journal_event_row, which reads by position. The with_db_ functions add the
 * locking; an append first goes to the database's append group when it has one, and that group
 * calls back into append_journal_event.
 */
#include "harness/events/event_journal.h"

#include <algorithm>
#include <limits>

#include "harness/column_reads.h"
#include "harness/db_lock.h"
#include "harness/events/journal_append_group.h"
#include "harness/events/secret_redaction.h"
#include "harness/unix_time_text.h"
#include "platform/uuid.h"
#include "records/json/record_reader.h"
#include "records/json/text_writer.h"

namespace tessarune {
namespace {

constexpr std::uint64_t kDefaultPageSize = 30;
constexpr std::uint64_t kLargestPageSize = 100;

// event_seq is left out, as the append takes it from the rowid of the new row. Parameter ?n is the
// column that read_journal_event_row reads at index n (?1 is event_id, ?19 redaction_json), so a
// new column has to be added here, in kJournalEventColumns, in the reader and in the value list of
// the append, at the same place.
constexpr std::string_view kInsertEvent =
    "INSERT INTO events (event_id, workspace_id, task_id, timestamp, kind, tool_name, request_id, operation_id, "
    "status, target_refs_json, change_id, checkpoint_id, before_sha256, after_sha256, exit_code, duration_ms, "
    "summary, client_note, redaction_json) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)";

std::string string_array_text(const std::vector<std::string>& values) {
  JsonTextWriter writer;
  writer.begin_array();
  for (const std::string& value : values) {
    writer.element();
    writer.string_value(value);
  }
  writer.end_array();
  return writer.take();
}

// Durations above the signed 64-bit maximum are stored as that maximum. A plain cast would make
// them negative, and the reader turns negative durations into 0.
std::int64_t stored_duration(std::uint64_t duration_ms) {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(duration_ms, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
}

// An absent exit code stays distinct from exit code 0.
SqlValue optional_integer(std::optional<std::int32_t> value) {
  if (!value) return SqlValue();
  return SqlValue(static_cast<std::int64_t>(*value));
}

Failure append_failure(std::string_view cause) {
  return fail("DB_ERROR", "Failed to append journal event: " + std::string(cause));
}

// A failure to get random bits is reported with the append's own text, so callers meet a single
// kind of append failure.
Result<std::string> event_id() {
  Result<std::string> hex = random_uuid_v4_hex();
  if (!hex) return append_failure(hex.error());
  return "evt_" + *hex;
}

std::string select_events_sql() { return "SELECT " + std::string(kJournalEventColumns) + " FROM events"; }

// The event id goes into the text so that the damaged row can be found; the detail carries the
// parser's own message where there is one.
Failure corrupt_event(std::string_view what, std::string_view event_id, std::string_view detail = {}) {
  return corrupt_row_failure("JOURNAL_EVENT_CORRUPT", what, "event", event_id, detail);
}

}  // namespace

Result<JournalEvent> append_journal_event(SqliteConnection& connection, const JournalEventInput& input) {
  JournalEvent event;
  event.timestamp = current_unix_seconds_text();
  event.event_id = TRY(event_id());

  // Redaction comes before the event is filled, so the row and the returned event both hold only
  // the redacted summary and note.
  RedactedText summary = redact_secrets(input.summary);
  std::optional<RedactedText> note;
  if (input.client_note) note = redact_secrets(*input.client_note);
  // One flag covers both texts: a credential in either the summary or the note marks the whole
  // event as redacted.
  event.redaction.applied = summary.applied || (note && note->applied);
  if (event.redaction.applied) event.redaction.reason = std::string(kJournalRedactionReason);

  event.workspace_id = input.workspace_id;
  event.task_id = input.task_id;
  event.kind = input.kind;
  event.tool_name = input.tool_name;
  event.request_id = input.request_id;
  event.operation_id = input.operation_id;
  event.status = input.status;
  event.target_refs = input.target_refs;
  event.change_id = input.change_id;
  event.checkpoint_id = input.checkpoint_id;
  event.before_sha256 = input.before_sha256;
  event.after_sha256 = input.after_sha256;
  event.exit_code = input.exit_code;
  event.duration_ms = input.duration_ms;
  event.summary = std::move(summary.text);
  // Copied from the event, because summary.text has just been moved from.
  event.observed_summary = event.summary;
  if (note) event.client_note = std::move(note->text);

  // The values stand in the order of ?1 to ?19 in kInsertEvent; they are matched by position
  // alone.
  DbResult<std::int64_t> inserted = connection.execute(
      kInsertEvent, {event.event_id, event.workspace_id, event.task_id, event.timestamp, enum_text(event.kind),
                     event.tool_name, event.request_id, event.operation_id, enum_text(event.status),
                     string_array_text(event.target_refs), event.change_id, event.checkpoint_id, event.before_sha256,
                     event.after_sha256, optional_integer(event.exit_code), stored_duration(event.duration_ms),
                     event.summary, event.client_note, serialize_redaction_metadata_text(event.redaction)});
  if (!inserted) return append_failure(inserted.error().display());
  // No other statement can run on the connection in between: the caller holds its lock.
  event.event_seq = connection.last_insert_rowid();
  return event;
}

Result<std::vector<JournalEvent>> query_journal_events(SqliteConnection& connection, const JournalQuery& query) {
  // The always-true condition lets each filter below add itself with " AND", whichever of them are
  // given. Each adds its value to params right after its placeholder, as the unnumbered
  // placeholders are filled in order.
  std::string sql = select_events_sql() + " WHERE 1=1";
  SqlParams params;
  if (query.task_id) {
    sql += " AND task_id = ?";
    params.emplace_back(*query.task_id);
  }
  if (query.workspace_id) {
    sql += " AND workspace_id = ?";
    params.emplace_back(*query.workspace_id);
  }
  if (query.kind) {
    sql += " AND kind = ?";
    params.emplace_back(enum_text(*query.kind));
  }
  bool descending = true;
  if (query.before_seq) {
    // Descending order makes LIMIT keep the events nearest the bound. With events 1 to 100,
    // before_seq 50 and limit 3, this fetches 49, 48, 47, which are reversed at the end to 47, 48,
    // 49.
    sql += " AND event_seq < ? ORDER BY event_seq DESC LIMIT ?";
    params.emplace_back(*query.before_seq);
  } else if (query.after_seq) {
    // Ascending order keeps the events just above the bound: after_seq 50 with limit 3 gives 51,
    // 52, 53, already in page order.
    sql += " AND event_seq > ? ORDER BY event_seq ASC LIMIT ?";
    params.emplace_back(*query.after_seq);
    descending = false;
  } else {
    sql += " ORDER BY event_seq DESC LIMIT ?";
  }
  // A limit of 500 becomes 100, and a limit of 0 gives an empty page. The cap also keeps the cast
  // below in range: a huge value would turn negative, which SQLite takes as no limit at all.
  const std::uint64_t page_size = query.limit ? std::min(*query.limit, kLargestPageSize) : kDefaultPageSize;
  params.emplace_back(static_cast<std::int64_t>(page_size));

  DbResult<SqliteStatement> statement = connection.prepare(sql);
  if (!statement) return db_failure("DB_ERROR: Failed to prepare events query: ", statement.error());
  if (DbResult<void> bound = statement->bind(params); !bound)
    return db_failure("DB_ERROR: Failed to execute events query: ", bound.error());

  std::vector<JournalEvent> events;
  while (true) {
    DbResult<bool> has_row = statement->step();
    if (!has_row) return db_failure("DB_ERROR: Failed to fetch event row: ", has_row.error());
    if (!*has_row) break;
    events.push_back(TRY(read_journal_event_row(statement->row())));
  }
  if (descending) std::reverse(events.begin(), events.end());
  return events;
}

Result<std::optional<JournalEvent>> get_last_event(SqliteConnection& connection, std::string_view task_id) {
  DbResult<SqliteStatement> statement =
      connection.prepare(select_events_sql() + " WHERE task_id = ?1 ORDER BY event_seq DESC LIMIT 1");
  if (!statement) return db_failure("DB_ERROR: Failed to prepare get_last_event query: ", statement.error());
  if (DbResult<void> bound = statement->bind({task_id}); !bound)
    return db_failure("DB_ERROR: Failed to query last event: ", bound.error());
  DbResult<bool> has_row = statement->step();
  if (!has_row) return db_failure("DB_ERROR: Failed to fetch last event row: ", has_row.error());
  // A task without events is a success holding no event, not a failure.
  if (!*has_row) return std::nullopt;
  return TRY(read_journal_event_row(statement->row()));
}

Result<JournalEvent> read_journal_event_row(const SqliteRow& row) {
  JournalEvent event;
  // Each TRY returns at the first column that fails. The event id is read early because the
  // corrupt-row failures further down name it.
  event.event_seq = TRY(read_column(row.int64(0), "event_seq"));
  event.event_id = TRY(read_column(row.text(1), "event_id"));
  event.workspace_id = TRY(read_column(row.text(2), "workspace_id"));
  event.task_id = TRY(read_column(row.optional_text(3), "task_id"));
  event.timestamp = TRY(read_column(row.text(4), "timestamp"));

  const std::string kind = TRY(read_column(row.text(5), "kind"));
  const std::optional<EventKind> parsed_kind = parse_event_kind(kind);
  if (!parsed_kind) return corrupt_event("Invalid kind '" + kind + "'", event.event_id);
  event.kind = *parsed_kind;

  event.tool_name = TRY(read_column(row.text(6), "tool_name"));
  event.request_id = TRY(read_column(row.optional_text(7), "request_id"));
  event.operation_id = TRY(read_column(row.optional_text(8), "operation_id"));

  const std::string status = TRY(read_column(row.text(9), "status"));
  const std::optional<EventStatus> parsed_status = parse_event_status(status);
  if (!parsed_status) return corrupt_event("Invalid status '" + status + "'", event.event_id);
  event.status = *parsed_status;

  const std::string target_refs = TRY(read_column(row.text(10), "target_refs_json"));
  Result<std::vector<std::string>> refs = read_json_text<std::vector<std::string>>(target_refs);
  if (!refs) return corrupt_event("Malformed target_refs JSON", event.event_id, refs.error());
  event.target_refs = std::move(*refs);

  event.change_id = TRY(read_column(row.optional_text(11), "change_id"));
  // Not read through read_column, so that its failure comes from the formatter shared with the
  // memory row reader.
  DbResult<std::optional<std::string>> checkpoint_id = row.optional_text(12);
  if (!checkpoint_id) return format_checkpoint_id_read_error(checkpoint_id.error());
  event.checkpoint_id = std::move(*checkpoint_id);
  event.before_sha256 = TRY(read_column(row.optional_text(13), "before_sha256"));
  event.after_sha256 = TRY(read_column(row.optional_text(14), "after_sha256"));

  const std::optional<std::int64_t> exit_code = TRY(read_column(row.optional_int64(15), "exit_code"));
  if (exit_code) {
    // Checked before narrowing: a stored 2147483648 would otherwise come out as -2147483648 and
    // pass for a real exit code.
    if (*exit_code < std::numeric_limits<std::int32_t>::min() || *exit_code > std::numeric_limits<std::int32_t>::max())
      return column_read_failure("exit_code", DbError::integer_range_failure(*exit_code, 15));
    event.exit_code = static_cast<std::int32_t>(*exit_code);
  }
  const std::int64_t duration_ms = TRY(read_column(row.int64(16), "duration_ms"));
  // A negative value reads as 0; cast directly, -5 would become 18446744073709551611 ms.
  event.duration_ms = duration_ms < 0 ? 0 : static_cast<std::uint64_t>(duration_ms);

  event.summary = TRY(read_column(row.text(17), "summary"));
  event.observed_summary = event.summary;
  event.client_note = TRY(read_column(row.optional_text(18), "client_note"));

  const std::string redaction = TRY(read_column(row.text(19), "redaction_json"));
  Result<RedactionMetadata> metadata = deserialize_redaction_metadata(redaction);
  if (!metadata) return corrupt_event("Malformed redaction JSON", event.event_id, metadata.error());
  event.redaction = std::move(*metadata);
  return event;
}

Failure format_checkpoint_id_read_error(const DbError& error) { return column_read_failure("checkpoint_id", error); }

Result<JournalEvent> with_db_append_journal_event(const HarnessDb& db, const JournalEventInput& input) {
  // Handed over before any lock is taken here, as the group takes the harness lock itself. It also
  // sets the degraded flag for its own failures.
  if (db.journal_appends) return db.journal_appends->append(db, input);
  return with_harness_db(db, [&](SqliteConnection& connection) -> Result<JournalEvent> {
    Result<JournalEvent> appended = append_journal_event(connection, input);
    // Set inside the callback, so a failure to get the lock, which never runs it, leaves the flag
    // alone. Relaxed order is enough because no other data is published through the flag.
    if (!appended) db.journal_degraded->store(true, std::memory_order_relaxed);
    return appended;
  });
}

Result<std::vector<JournalEvent>> with_db_get_task_history(const HarnessDb& db, const JournalQuery& query) {
  return with_harness_db(db, [&](SqliteConnection& connection) { return query_journal_events(connection, query); });
}

bool journal_degraded(const HarnessDb& db) {
  // Reads the atomic without the harness lock; a database that carries no flag counts as not
  // degraded.
  return db.journal_degraded && db.journal_degraded->load(std::memory_order_relaxed);
}

}  // namespace tessarune
