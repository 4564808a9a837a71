#pragma once
// The one shape every refusal of a run_command call takes once its arguments are
// read: an activity entry, a journal event of kind execution whose summary says
// the command was blocked and why, and the error envelope (with the journal's
// warning, and the not-found details where there are some).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "operations/executor/executor_call.h"
#include "records/journal_records.h"
#include "records/json/value.h"
#include "trust/request_workspace_context.h"

namespace tessarune {

// The call as its journal events name it.
struct CommandJournalContext {
  // The workspace of the working directory as the agent gave it.
  RequestWorkspaceContext workspace;
  std::string program;  // as the agent gave it
  std::size_t argument_count = 0;
};

struct CommandRefusal {
  std::string activity_kind = "error";
  std::string activity;
  std::string error;
  std::optional<JsonValue> error_details;
  EventStatus status = EventStatus::denied;
  // The reason the summary classifies: the code part of a check's error, or the
  // decision's own code.
  std::string reason;
  // The working directory the event's target is taken from: as the agent gave it
  // when the working directory itself was refused, else the canonical one.
  std::string journal_cwd;
};

// Journals a command that did not run; answers the journal's warning code.
std::optional<std::string> journal_command_refusal(const ExecutorCall& call, const CommandJournalContext& context,
                                                   EventStatus status, std::string_view reason,
                                                   const std::string& journal_cwd);

// The entry, the event, and the envelope carrying the journal's warning.
JsonValue refuse_command(const ExecutorCall& call, const CommandJournalContext& context,
                         const CommandRefusal& refusal);

}  // namespace tessarune
