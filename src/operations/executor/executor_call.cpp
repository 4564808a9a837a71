/*
 * Forwards a call's page events: the state through the context's host, activity entries directly
 * to the call's page events.
 */
#include "operations/executor/executor_call.h"

#include "page_events/bridge_page_events.h"

namespace tessarune {

void emit_call_state(const ExecutorCall& call) { call.context.host->emit_state(call.events); }

void emit_call_activity(const ExecutorCall& call, std::string_view kind, std::string message) {
  emit_bridge_activity(call.events, std::string(kind), std::move(message));
}

}  // namespace tessarune
