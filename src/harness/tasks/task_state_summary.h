#pragma once
// The answer of get_task_state: the task, how long it has been active, how many
// journal events it has and its newest one, the journal's health and warnings.
// Runs on a connection its caller holds under the harness database lock; it writes
// nothing itself (resolving the workspace may upgrade a legacy fingerprint).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/sqlite_connection.h"
#include "records/result.h"
#include "records/task_records.h"

namespace tessarune {

inline constexpr std::string_view kJournalWriteFailedWarning =
    "JOURNAL_WRITE_FAILED: One or more previous events could not be recorded";

// The task, whose workspace must still resolve, summarised. The duration is
// wall-clock seconds from created_at to finished_at (or to now for a task that has
// not finished), paused periods included; 0 when the end is earlier. A failing
// event count counts 0; a newest event that does not read fails the call.
Result<TaskStateSummary> summarize_task_state(SqliteConnection& connection, std::string_view task_id,
                                              const std::vector<std::string>& allowed_roots, bool journal_degraded,
                                              std::vector<std::string> warnings);
// The summary of a task already loaded, whose workspace was checked.
Result<TaskStateSummary> summarize_loaded_task(SqliteConnection& connection, TaskRecord task, bool journal_degraded,
                                               std::vector<std::string> warnings);

// A task time text as whole seconds: an optional "+" and decimal digits fitting 64
// bits; none for anything else.
std::optional<std::uint64_t> parse_task_time(std::string_view text);

}  // namespace tessarune
