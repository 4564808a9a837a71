/*
 * Reports a run_command call that will not run. The refusal path sends the activity entry first,
 * then files the journal event, and last builds the envelope, because the envelope carries the
 * warning that the journal write returned. The refusal's own error stays the error of the envelope
 * whatever the journal answers.
 */
#include "operations/executor/command_refusal.h"

#include "harness/events/action_summaries.h"
#include "operations/executor/journal_write.h"
#include "operations/executor/result_envelope.h"

namespace tessarune {

std::optional<std::string> journal_command_refusal(const ExecutorCall& call, const CommandJournalContext& context,
                                                   EventStatus status, std::string_view reason,
                                                   const std::string& journal_cwd) {
  ActionJournalEntry entry;
  entry.kind = EventKind::execution;
  entry.status = status;
  std::optional<std::string> relative_cwd;
  // Without a workspace root the event gets no target, and the summary is formatted without a
  // working directory.
  if (context.workspace.workspace_root) {
    entry.target_refs = {journal_cwd};
    relative_cwd = journal_target_text(context.workspace, journal_cwd);
  }
  entry.summary = format_command_blocked_summary(context.program, context.argument_count, reason, relative_cwd);
  return journal_call_outcome(call, context.workspace, std::move(entry));
}

JsonValue refuse_command(const ExecutorCall& call, const CommandJournalContext& context,
                         const CommandRefusal& refusal) {
  emit_call_activity(call, refusal.activity_kind, refusal.activity);
  std::optional<std::string> warning =
      journal_command_refusal(call, context, refusal.status, refusal.reason, refusal.journal_cwd);
  return error_envelope(call.request_id, refusal.error, std::move(warning), refusal.error_details);
}

}  // namespace tessarune
