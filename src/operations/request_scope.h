#pragma once
// The workspace and trust scope of an incoming request, resolved from its params
// before its action runs: on the bridge session's thread for a command, on its own
// task's thread, in its turn, for a dispatch.

#include <optional>

#include "operations/operations_context.h"
#include "page_events/page_events.h"
#include "records/json/value.h"
#include "trust/request_workspace_context.h"
#include "trust/trust_scope.h"

namespace tessarune {

struct RequestScope {
  RequestWorkspaceContext workspace;
  // None for a request without a workspace.
  std::optional<TrustScope> trust_scope;
};

// The request's workspace and task, then its workspace's trust scope. When the trust
// policy cannot be resolved the page is told once ("TRUST_POLICY_FAIL_CLOSED: ...;
// using Guarded behavior", kind "error") and the request goes on guarded, confined
// to its workspace's own root. `params` is null when the request had none.
RequestScope resolve_request_scope(const PageEventsHandle& events, const OperationsContext& context, const JsonValue* params);

}  // namespace tessarune
