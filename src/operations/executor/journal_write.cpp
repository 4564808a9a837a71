/*
 * Turns an action's outcome into one journal event, or into a warning code when that cannot be
 * done. A caller first resolves a context with path_journal_context, then uses that same context
 * for the summary's paths and for journal_call_outcome, so text and event agree on the workspace.
 * journal_call_outcome adds the call's identity and passes everything to record_journal_event.
 */
#include "operations/executor/journal_write.h"

#include "harness/events/action_summaries.h"
#include "harness/events/event_journal.h"
#include "page_events/bridge_page_events.h"
#include "trust/workspace_lookups.h"

namespace tessarune {
namespace {

// The full message goes only to the page; the caller gets the bare code.
JournalOutcome warn(PageEvents& events, std::string_view code, std::string message) {
  emit_bridge_activity(events, "error", std::string(code) + ": " + std::move(message));
  return JournalOutcome{JournalOutcome::Kind::warning, std::string(code)};
}

}  // namespace

JournalOutcome record_journal_event(PageEvents& events, const Result<HarnessDb>& db,
                                    const RequestWorkspaceContext& context, const std::string& tool_name,
                                    const std::optional<std::string>& request_id,
                                    const std::optional<std::string>& operation_id, ActionJournalEntry entry) {
  // This test must come before the workspace test: a context whose storage failed may also lack a
  // workspace id, and would then be skipped in silence instead of reported.
  if (context.storage_unavailable) return warn(events, kJournalStorageUnavailable, "Harness database is unavailable");
  if (!context.workspace_id) return JournalOutcome{JournalOutcome::Kind::skipped, {}};
  if (!db) return warn(events, kJournalStorageUnavailable, db.error());

  JournalEventInput input;
  input.workspace_id = *context.workspace_id;
  input.task_id = context.task_id;
  input.kind = entry.kind;
  input.tool_name = tool_name;
  input.request_id = request_id;
  input.operation_id = operation_id;
  input.status = entry.status;
  input.target_refs.reserve(entry.target_refs.size());
  // With the root /w, the target /w/src/a.cpp is stored as src/a.cpp; a context without a root
  // keeps the path as given.
  for (const std::string& target : entry.target_refs) input.target_refs.push_back(journal_target_text(context, target));
  input.change_id = std::move(entry.change_id);
  input.before_sha256 = std::move(entry.before_sha256);
  input.after_sha256 = std::move(entry.after_sha256);
  input.exit_code = entry.exit_code;
  input.duration_ms = entry.duration_ms;
  input.summary = std::move(entry.summary);

  Result<JournalEvent> appended = with_db_append_journal_event(*db, input);
  if (!appended) return warn(events, kJournalWriteFailed, "Failed to record event: " + appended.error());
  return JournalOutcome{JournalOutcome::Kind::recorded, {}};
}

RequestWorkspaceContext path_journal_context(const ExecutorCall& call, const std::optional<std::string>& path) {
  return resolve_path_workspace_context(workspace_lookups(call.context.harness_db), path);
}

std::string journal_target_text(const RequestWorkspaceContext& context, std::string_view path) {
  if (!context.workspace_root) return std::string(path);
  return relativize_path(path, *context.workspace_root);
}

std::optional<std::string> journal_call_outcome(const ExecutorCall& call, const RequestWorkspaceContext& context,
                                                ActionJournalEntry entry) {
  // Recorded and skipped both answer none here, so a caller cannot tell from this value whether an
  // event was written.
  return record_journal_event(call.events, call.context.harness_db, context, call.action, call.request_id,
                              call.operation_id, std::move(entry))
      .warning();
}

}  // namespace tessarune
