#pragma once
// The one shape every refusal of a run_command call takes once its arguments are
// read: an activity entry, the refusal's journal facts, and the error envelope
// (with the not-found details where there are some).

#include <optional>
#include <string>
#include <string_view>

#include "operations/executor/executor_call.h"
#include "records/journal_records.h"
#include "records/json/value.h"

namespace tessarune {

struct CommandRefusal {
  std::string activity_kind = "error";
  std::string activity;
  std::string error;
  std::optional<JsonValue> error_details;
  // What the journal records: the status, the reason code, and the working
  // directory the event's target is taken from (as the agent gave it when the
  // working directory itself was refused, else the canonical one).
  EventStatus status = EventStatus::denied;
  std::string reason;
  std::string journal_cwd;
};

JsonValue refuse_command(const ExecutorCall& call, const CommandRefusal& refusal);

}  // namespace tessarune
