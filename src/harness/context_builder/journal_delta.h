#pragma once
// The journal delta of an anchor checkpoint: the events of the anchor's task recorded
// after it (a greater event_seq), leaving out those that belong to the anchor
// checkpoint itself. Shared by the context bundle and the resume view, which word
// two of the failures differently.

#include <cstdint>
#include <vector>

#include "harness/sqlite_connection.h"
#include "records/checkpoint_records.h"
#include "records/journal_records.h"
#include "records/result.h"

namespace tessarune {

enum class JournalDeltaReader : std::uint8_t { context_bundle, resume_view };

// "DB_ERROR: Failed to count journal delta events: ..."
Result<std::uint64_t> count_journal_delta_events(SqliteConnection& connection, const CheckpointRecord& anchor);

// At most `limit` events, newest first. Failures: "DB_ERROR: Failed to prepare journal
// delta query: ...", the binding failure ("DB_ERROR: Failed to query journal delta:
// ..." for the bundle, "DB_ERROR: Failed to execute journal delta query: ..." for the
// resume view), "DB_ERROR: Failed to fetch delta event row: ...", and a row that does
// not read (its own text for the bundle, "DB_ERROR: Failed to decode delta event: ..."
// around it for the resume view).
Result<std::vector<JournalEvent>> fetch_journal_delta_newest_first(SqliteConnection& connection,
                                                                   const CheckpointRecord& anchor, std::uint64_t limit,
                                                                   JournalDeltaReader reader);

}  // namespace tessarune
