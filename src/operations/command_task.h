#pragma once
// The short road of a "command": the action runs at once on a task of its own,
// inside its workspace's trust scope when it has one, and its result envelope goes
// back as one "result" message. No durable record, no admission, no limit, no
// lifecycle hooks, no cancellation.

#include <optional>
#include <string>

#include "operations/command_request.h"
#include "operations/detached_tasks.h"
#include "operations/executor_seam.h"
#include "operations/operations_context.h"
#include "operations/outbound/outbound_queue.h"
#include "page_events/page_events.h"
#include "trust/trust_scope.h"

namespace tessarune {

struct CommandTaskRequest {
  PageEventsHandle events;
  OperationsContext context;
  OutboundSender outbound;
  std::string request_id;
  std::string action;
  std::optional<JsonValue> params;  // none when the command had no "params"
  std::optional<TrustScope> trust_scope;
  ActionRunner run_action;
  // What the resolution of the workspace and trust scope read of the harness, on the
  // session's thread: the answer tells of an action decided under it.
  FlushMark placement_mark;
};

// Runs the action once (no operation id) and pushes the envelope, as a compact JSON
// text with its keys in byte order, held until the harness commits the action wrote
// or read, and those its placement read, are flushed; on a closed queue the text is
// dropped.
void run_legacy_command_task(CommandTaskRequest request);

// On the session's thread: resolves the command's workspace and trust scope, then
// starts its task and returns without waiting for it.
void start_legacy_command(const PageEventsHandle& events, const OperationsContext& context, CommandRequest command,
                          OutboundSender outbound, const ExecutorSeam& seam, DetachedTasks& tasks);

}  // namespace tessarune
