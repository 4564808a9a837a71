#pragma once
// An operation that the application's quit ends before it could end by itself: a
// question to the user that the quit took away, a wait for a slot, a program that
// the quit stopped. It ends as the next start's recovery would end it after a crash
// (restart_outcome.h), and the Worker hears of it at once, while the connection
// still stands.
//
// The terminal text goes out first, and the outcome is stored only once the text is
// written: if the Worker cannot be told in time, the operation stays pending, and
// the next start's recovery ends it the same way and reports it then. A crash between
// the two changes nothing the Worker was told.

#include "operations/operation_coordinator.h"
#include "operations/outbound/outbound_queue.h"
#include "platform/runtime/application_quit.h"

namespace tessarune {

// `pending` is the operation as stored, not terminal.
void end_operation_for_quit(OperationCoordinator& coordinator, const OutboundSender& outbound,
                            const OperationRecord& pending);

}  // namespace tessarune
