/*
 * Counts and fetches the journal events that follow an anchor checkpoint. Both queries share one
 * condition and one set of parameters, so the count and the rows describe the same events, except
 * that only the fetch is limited. The reader passed in changes nothing but the wording of
 * failures.
 */
#include "harness/context_builder/journal_delta.h"

#include <string>

#include "harness/db_error.h"
#include "harness/events/event_journal.h"
#include "harness/query_single_row.h"
#include "harness/sqlite_statement.h"

namespace tessarune {
namespace {

// The NULL test is needed because in SQL a comparison with NULL is not true, so events without a
// checkpoint would otherwise be left out.
constexpr std::string_view kDeltaCondition =
    " FROM events WHERE task_id = ?1 AND event_seq > ?2 AND (checkpoint_id IS NULL OR checkpoint_id != ?3)";

// The order must match ?1, ?2 and ?3 in the condition.
SqlParams delta_params(const CheckpointRecord& anchor) {
  return {anchor.task_id, anchor.journal_event_seq, anchor.checkpoint_id};
}

std::string_view bind_failure_prefix(JournalDeltaReader reader) {
  return reader == JournalDeltaReader::context_bundle ? "DB_ERROR: Failed to query journal delta: "
                                                      : "DB_ERROR: Failed to execute journal delta query: ";
}

}  // namespace

Result<std::uint64_t> count_journal_delta_events(SqliteConnection& connection, const CheckpointRecord& anchor) {
  const std::string sql = "SELECT COUNT(*)" + std::string(kDeltaCondition);
  DbResult<std::uint64_t> count = query_single_row(connection, sql, delta_params(anchor), first_column_count);
  if (!count) return db_failure("DB_ERROR: Failed to count journal delta events: ", count.error());
  return *count;
}

Result<std::vector<JournalEvent>> fetch_journal_delta_newest_first(SqliteConnection& connection,
                                                                   const CheckpointRecord& anchor, std::uint64_t limit,
                                                                   JournalDeltaReader reader) {
  // Descending order makes the limit drop the oldest events: of 50 with a limit of 20, the newest
  // 20 return. A caller that needs ascending order must reverse them.
  const std::string sql = "SELECT " + std::string(kJournalEventColumns) + std::string(kDeltaCondition) +
                          " ORDER BY event_seq DESC LIMIT ?4";
  DbResult<SqliteStatement> statement = connection.prepare(sql);
  if (!statement) return db_failure("DB_ERROR: Failed to prepare journal delta query: ", statement.error());
  // The limit is ?4, so it has to be appended after the three shared parameters.
  SqlParams params = delta_params(anchor);
  // SQLite takes a LIMIT above the signed range as unlimited; the limits here are small.
  params.emplace_back(static_cast<std::int64_t>(std::min<std::uint64_t>(limit, INT64_MAX)));
  if (DbResult<void> bound = statement->bind(params); !bound)
    return db_failure(bind_failure_prefix(reader), bound.error());

  std::vector<JournalEvent> events;
  while (true) {
    DbResult<bool> has_row = statement->step();
    if (!has_row) return db_failure("DB_ERROR: Failed to fetch delta event row: ", has_row.error());
    if (!*has_row) break;
    // One row that cannot be read fails the whole fetch, and the events gathered so far are
    // discarded.
    Result<JournalEvent> event = read_journal_event_row(statement->row());
    if (!event) {
      if (reader == JournalDeltaReader::context_bundle) return Failure(std::move(event).error());
      return fail("DB_ERROR: Failed to decode delta event: " + event.error());
    }
    events.push_back(std::move(*event));
  }
  return events;
}

}  // namespace tessarune
