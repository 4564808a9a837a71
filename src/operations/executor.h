#pragma once
// The tool executor: one agent request, from its action name and parameters to the
// result envelope. Both request roads call it: the "command" road with no operation
// id (inside the workspace's trust scope when there is one) and the durable road with
// the operation's id inside the operation's task-local scopes. It runs on the
// calling thread and blocks while it waits for the user's approval.
//
// It never fails: an unknown action, refused arguments, denials, time-outs and
// failures of the action all come back as an envelope whose "ok" is false.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "operations/operations_context.h"
#include "page_events/page_events.h"
#include "permissions/interactive_approval.h"
#include "records/json/value.h"

namespace tessarune {

struct ExecutorOptions {
  // How long one waiting period for the user's answer lasts.
  std::chrono::milliseconds approval_timeout = kApprovalWaitTimeout;
  // Runs on the calling thread once a request is pending and shown to the user, just
  // before its waiting period starts. The app sets none; a test holds the wait here
  // until it has seen the request, so that a short period cannot run out unseen.
  std::function<void(const ApprovalRequest&)> before_approval_wait;
};

// `events` receives the "bridge-state" and "bridge-activity" events of the call (none
// when it is empty). `params` is none when the request carried no parameters.
JsonValue execute_action(const PageEventsHandle& events, const OperationsContext& context, const std::string& request_id,
                         const std::string& action, const std::optional<std::string>& operation_id,
                         const std::optional<JsonValue>& params);

// The same with options other than the defaults.
JsonValue execute_action(const PageEventsHandle& events, const OperationsContext& context, const std::string& request_id,
                         const std::string& action, const std::optional<std::string>& operation_id,
                         const std::optional<JsonValue>& params, const ExecutorOptions& options);

}  // namespace tessarune
