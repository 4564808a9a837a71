#include "operations/operation_coordinator.h"

#include <utility>

#include "platform/clock.h"

namespace tessarune {
namespace {

// Carries a cancel to the running action through its registration, if it has one.
// A poisoned registry signals nothing.
void signal_running_operation(OperationCoordinator& coordinator, const OperationRecord& record) {
  if (record.action == "run_command") {
    (void)coordinator.cancellations()->run([&](auto& tokens) {
      if (auto found = tokens.find(record.operation_id); found != tokens.end()) found->second.cancel();
    });
  } else if (is_file_mutation(record.action)) {
    (void)coordinator.mutation_boundaries()->run([&](auto& boundaries) {
      if (auto found = boundaries.find(record.operation_id); found != boundaries.end())
        request_mutation_cancel(found->second);
    });
  }
}

}  // namespace

SharedOperationCoordinator build_operation_coordinator(SharedOperationStore store, CoordinatorTimings timings) {
  return std::make_shared<OperationCoordinator>(std::move(store), timings);
}

Result<OperationRecord> load_operation(OperationCoordinator& coordinator, std::string_view operation_id) {
  std::optional<OperationRecord> stored = TRY(coordinator.store()->get_operation(operation_id));
  if (!stored) return operation_not_found(operation_id);
  return std::move(*stored);
}

AdmissionTicket take_admission_ticket(OperationCoordinator& coordinator, std::string_view operation_id) {
  return AdmissionTicket(coordinator.admission_wakeups().signal_for(operation_id));
}

Result<AdmissionDecision> attempt_admission(OperationCoordinator& coordinator, const std::string& operation_id,
                                            const ResourceKey& key) {
  auto decided = coordinator.scheduler().run(
      [&](OperationScheduler& scheduler) { return try_admit_operation(scheduler, operation_id, key); });
  if (!decided) return fail("SCHEDULER_UNAVAILABLE", "scheduler lock poisoned");
  if (decided->is_admitted()) coordinator.admission_wakeups().forget(operation_id);
  return std::move(*decided);
}

void release_operation_slot(OperationCoordinator& coordinator, std::string_view operation_id) {
  auto admittable = coordinator.scheduler().run([&](OperationScheduler& scheduler) {
    if (auto held = scheduler.running.find(std::string(operation_id)); held != scheduler.running.end())
      scheduler.running.erase(held);
    return waiting_operations_to_wake(scheduler, operation_id);
  });
  if (admittable) {
    coordinator.admission_wakeups().wake(*admittable);
  } else {
    coordinator.admission_wakeups().wake_all();
  }
}

void withdraw_from_waiting(OperationCoordinator& coordinator, std::string_view operation_id) {
  auto admittable = coordinator.scheduler().run([&](OperationScheduler& scheduler) -> std::vector<std::string> {
    // A request refused behind the withdrawn claim may get in now, or is held by
    // another operation that it must name.
    if (!remove_waiting_entries(scheduler, operation_id)) return {};
    return waiting_operations_to_wake(scheduler, operation_id);
  });
  coordinator.admission_wakeups().forget(operation_id);
  if (admittable) coordinator.admission_wakeups().wake(*admittable);
}

Result<OperationCreateOutcome> create_dispatched_operation(OperationCoordinator& coordinator,
                                                          const DispatchedOperation& dispatched,
                                                          std::string device_id,
                                                          std::optional<std::string> workspace_id,
                                                          std::optional<std::string> task_id,
                                                          std::int64_t queue_at) {
  NewOperation operation;
  operation.operation_id = dispatched.operation_id;
  operation.request_id = dispatched.request_id;
  operation.device_id = std::move(device_id);
  operation.action = dispatched.action;
  operation.request_fingerprint = dispatched.request_fingerprint;
  operation.workspace_id = std::move(workspace_id);
  operation.task_id = std::move(task_id);
  operation.created_at = dispatched.created_at;
  operation.protocol_version = dispatched.protocol_version;
  operation.params = dispatched.params;
  return coordinator.store()->create_operation(operation, queue_at);
}

Result<OperationRecord> cancel_operation(OperationCoordinator& coordinator, const std::string& operation_id) {
  // Counted once whatever it wrote is in the store, however the cancel ends.
  struct CountedWhenDone {
    OperationCoordinator& coordinator;
    ~CountedWhenDone() { coordinator.count_outside_change(); }
  } counted{coordinator};
  OperationRecord record = TRY(load_operation(coordinator, operation_id));
  if (is_terminal_operation_state(record.state)) return record;
  if (record.state != OperationState::running) {
    const std::int64_t now = unix_millis_now();
    Result<OperationRecord> cancelled = coordinator.store()->cancel_pending_operation(operation_id, now);
    if (cancelled) {
      coordinator.purges().request(now);
      // A task waiting for its slot has nothing to stop: woken, it finds the operation
      // ended and reports it now, not when the slot it waits for is given back.
      coordinator.admission_wakeups().wake({operation_id});
      return cancelled;
    }
    // Its task may have moved it on since it was read: into running (answered as a
    // running operation, its action signalled) or to its end (answered unchanged).
    Result<OperationRecord> moved_on = load_operation(coordinator, operation_id);
    if (!moved_on || !(moved_on->state == OperationState::running || is_terminal_operation_state(moved_on->state)))
      return cancelled;
    record = std::move(*moved_on);
    if (is_terminal_operation_state(record.state)) return record;
  }
  signal_running_operation(coordinator, record);
  return record;
}

}  // namespace tessarune
