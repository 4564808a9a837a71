#pragma once
// The journal event that a file or command action leaves for its outcome, as the
// executor hands it to the event journal, and the one place where it is written.

#include <optional>
#include <string>
#include <vector>

#include "operations/executor/executor_call.h"
#include "records/journal_records.h"
#include "trust/request_workspace_context.h"

namespace tessarune {

struct ActionJournalEvent {
  // The workspace (and task) the action's target falls in; it decides where the
  // event is filed, or that none is written.
  RequestWorkspaceContext context;
  EventKind kind = EventKind::read;
  std::string tool_name;
  EventStatus status = EventStatus::succeeded;
  // As a rule the one target path: the result's path for a success, the requested
  // path text as given for every other outcome.
  std::vector<std::string> target_refs;
  std::string summary;
};

// The warning code ("JOURNAL_WRITE_FAILED", "JOURNAL_STORAGE_UNAVAILABLE") when the
// event could not be written; the caller puts it into a success envelope only.
// The device keeps no event journal yet: nothing is written and no warning comes.
std::optional<std::string> record_action_journal_event(const ExecutorCall& call, const ActionJournalEvent& event);

}  // namespace tessarune
