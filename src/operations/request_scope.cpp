/*
 * Resolves a request's workspace first, because the trust lookup takes it as input, then returns
 * both together.
 */
#include "operations/request_scope.h"

#include <utility>

#include "page_events/bridge_page_events.h"
#include "trust/trust_policy_lookup.h"
#include "trust/workspace_lookups.h"

namespace tessarune {

RequestScope resolve_request_scope(const PageEventsHandle& events, const OperationsContext& context, const JsonValue* params) {
  RequestScope scope;
  scope.workspace = resolve_request_workspace(workspace_lookups(context.harness_db), params);
  RequestTrust trust = resolve_request_trust(context.harness_db, scope.workspace, current_config(context).allowed_roots);
  // Without an events handle the message is dropped, but the request still gets the scope that the
  // trust lookup chose.
  if (trust.fail_closed_activity && events) emit_bridge_activity(*events, "error", std::move(*trust.fail_closed_activity));
  scope.trust_scope = std::move(trust.scope);
  return scope;
}

}  // namespace tessarune
