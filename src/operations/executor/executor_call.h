#pragma once
// What one call of the executor carries from its preamble to its envelope, and the
// page events every action emits.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "operations/executor.h"
#include "operations/executor/action_params.h"
#include "operations/operations_context.h"
#include "page_events/page_events.h"

namespace tessarune {

struct ExecutorCall {
  PageEvents& events;
  const OperationsContext& context;
  const std::string& request_id;
  const std::string& action;
  const std::optional<std::string>& operation_id;
  ActionParams params;
  // Fixed by the preamble for the whole call: the roots the action works against
  // (those of the installed trust scope, else the configured Allowed Roots) and the
  // login that approval requests and stored records name.
  std::vector<std::string> effective_roots;
  std::string requester_login;
  ExecutorOptions options;
};

// "bridge-state" with the state as it is now; coalesced with the other tasks' (a
// task that is emitting already emits this change too).
void emit_call_state(const ExecutorCall& call);
// "bridge-activity" with one entry of that kind.
void emit_call_activity(const ExecutorCall& call, std::string_view kind, std::string message);

}  // namespace tessarune
