/*
 * Builds the answer about one task from its database row and its journal events.
 * summarize_task_state loads the task, checks that its workspace resolves and hands it to
 * summarize_loaded_task, which works out the duration, counts the events and reads the newest one.
 * Both run on the caller's connection, and a failure in a TRY step ends the call with that error.
 */
#include "harness/tasks/task_state_summary.h"

#include <charconv>

#include "harness/events/event_journal.h"
#include "harness/row_queries.h"
#include "harness/tasks/task_rows.h"
#include "harness/workspace/workspace_registry.h"
#include "platform/clock.h"

namespace tessarune {

std::optional<std::uint64_t> parse_task_time(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow or a missing digit sets the error; a leftover such as the "s" of "12s" leaves end
  // short of the text.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Result<TaskStateSummary> summarize_task_state(SqliteConnection& connection, std::string_view task_id,
                                              const std::vector<std::string>& allowed_roots, bool journal_degraded,
                                              std::vector<std::string> warnings) {
  TaskRecord task = TRY(get_task(connection, task_id));
  TRY_STATUS(resolve_workspace(connection, task.workspace_id, allowed_roots));
  return summarize_loaded_task(connection, std::move(task), journal_degraded, std::move(warnings));
}

Result<TaskStateSummary> summarize_loaded_task(SqliteConnection& connection, TaskRecord task, bool journal_degraded,
                                               std::vector<std::string> warnings) {
  TaskStateSummary summary;
  // The parameter is moved from here, so later steps read summary.task.
  summary.task = std::move(task);
  const auto now = static_cast<std::uint64_t>(unix_seconds_now());
  const std::uint64_t start = parse_task_time(summary.task.created_at).value_or(now);
  std::optional<std::uint64_t> finished;
  if (summary.task.finished_at) finished = parse_task_time(*summary.task.finished_at);
  // An unreadable finish time falls back to now, as if the task still ran.
  const std::uint64_t end = finished.value_or(now);
  // The subtraction is unsigned: 160 - 100 gives 60, but 100 - 160 would wrap to a huge number.
  summary.active_duration_secs = end > start ? end - start : 0;

  // A count that cannot be read is no reason to fail the summary.
  summary.event_count = query_task_event_count(connection, summary.task.task_id).value_or(0);
  summary.last_event = TRY(get_last_event(connection, summary.task.task_id));
  summary.journal_health = journal_degraded ? "degraded" : "healthy";
  summary.warnings = std::move(warnings);
  return summary;
}

}  // namespace tessarune
