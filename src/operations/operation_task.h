#pragma once
// The task of one new durable operation: queue it, wait for admission, run its
// action inside the operation's scopes and registrations, turn the result envelope
// into its terminal record with a bounded snapshot, finish it in the store, report
// "operation_terminal", give the slot back, and then ask for old operations to be
// purged (the purge never touches the operation just finished, and no one hears of
// its outcome; see PurgeBatcher).

#include <optional>
#include <string>

#include "operations/executor_seam.h"
#include "operations/operation_coordinator.h"
#include "operations/operations_context.h"
#include "operations/outbound/outbound_queue.h"
#include "operations/resource_keys.h"
#include "page_events/page_events.h"
#include "trust/trust_scope.h"

namespace tessarune {

struct OperationTaskRequest {
  PageEventsHandle events;
  OperationsContext context;
  SharedOperationCoordinator coordinator;
  OutboundSender outbound;
  std::string operation_id;
  std::string request_id;
  std::string action;
  JsonValue params;  // null when the dispatch had none
  ResourceKey resource_key;
  std::optional<TrustScope> trust_scope;
  ExecutorSeam seam;
  // The operation as the intake moved it on to queued in the commit that created it,
  // with the coordinator's count of outside changes taken before that commit.
  OperationRecord queued;
  std::uint64_t outside_changes_before_queued = 0;
};

// Runs execute_dispatched_operation; a finished record is reported as one
// "operation_terminal" text, an error is dropped (the operation keeps the state it
// reached, which the Worker can read, and the next start of the program ends it).
// An operation that the application's quit ends is reported as quit_ending.h says.
void run_dispatched_operation_task(OperationTaskRequest request);

struct DispatchedOutcome {
  OperationRecord record;  // terminal
  // Set when this task finished the operation: old operations are purged as of then,
  // once the record has been reported.
  std::optional<std::int64_t> purge_at;
  // The record's snapshot was made by this task and reads back as the text it is.
  bool snapshot_reads_back = false;
  // Its "operation_terminal" is queued already: one that held a slot queues it
  // before giving the slot back, so that the Worker reads the end of an operation
  // before the state of the one that its resource lets run next.
  bool reported = false;
};

// The operation's terminal record, or an error text. The operation is the one the
// intake has just created and queued. `sink` takes its "operation_state" messages;
// the terminal of an operation that held a slot goes to `request.outbound` before
// the slot is given back.
Result<DispatchedOutcome> execute_dispatched_operation(const OperationTaskRequest& request,
                                                       const OperationStatusSink& sink);

}  // namespace tessarune
