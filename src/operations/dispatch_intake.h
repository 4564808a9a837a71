#pragma once
// The one door through which durable operations enter the device: an
// "operation_dispatch" from the Worker is checked, fingerprinted, given its
// workspace, trust scope and resource claim, recorded idempotently, answered, and,
// when new, handed to a task of its own.

#include "operations/detached_tasks.h"
#include "operations/executor_seam.h"
#include "operations/intake_order.h"
#include "operations/operations_context.h"
#include "operations/outbound/outbound_queue.h"
#include "page_events/page_events.h"
#include "records/json/value.h"

namespace tessarune {

// Called on the session's thread, which it never fails towards and keeps only for
// the checks: a dispatch that passes them is recorded on its task's thread, in its
// turn of `order`. Every answer is a text pushed onto `outbound`
// ("operation_accepted", "operation_terminal" or an "error" frame), and a trust-policy
// failure is also shown on the page. A new operation's task goes on after its
// "operation_accepted" is queued.
void handle_worker_request(const PageEventsHandle& events, const OperationsContext& context, const JsonValue& message,
                           const OutboundSender& outbound, const ExecutorSeam& seam, DetachedTasks& tasks,
                           IntakeOrder& order);

}  // namespace tessarune
