/*
 * Moves one durable operation between its execution states as its tool call is judged, and reports
 * the moves to a status sink. make_operation_lifecycle_hooks binds three closures to the functions
 * that do the work: begin moves the operation to running, wait parks it for the user and frees its
 * slot, and resume competes for a slot again until the approval goes stale. The stored state
 * decides what each may do, and each move names the state it expects to leave. Paths that give up
 * also return the slot or the waiting entry they may hold, so that other operations are not
 * blocked.
 */
#include "operations/operation_hooks.h"

#include <chrono>
#include <utility>

#include "operations/action_side_effects.h"
#include "platform/clock.h"
#include "platform/runtime/application_quit.h"

namespace tessarune {
namespace {

std::string state_name(OperationState state) { return std::string(operation_state_text(state)); }

// The move names the state it expects to leave. When the operation is no longer there, the store
// answers an error that begin_authorized_execution recognises by its OPERATION_STATE_CONFLICT
// prefix.
Result<OperationRecord> move_operation(OperationCoordinator& coordinator, const std::string& operation_id,
                                       OperationState from, OperationState to) {
  return coordinator.store()->transition_operation(operation_id, from, to, unix_millis_now());
}

// The state sent is the argument, not record.state; the time is the record's updated_at, so the
// message carries the time of the stored change. An empty sink means that nobody listens, which is
// no error.
void send_state(const OperationStatusSink& sink, const OperationRecord& record, OperationState state,
                const ResourceKey& key) {
  if (sink) sink(operation_state_message(record, state, record.updated_at, key));
}

// An action that may change something starts only once its running state is durable,
// so that a crash can never hide that it may have run. `running` is the record the
// move to running returned on this thread.
Result<void> wait_until_running_is_durable(OperationCoordinator& coordinator, const OperationRecord& running) {
  if (!action_may_have_side_effects(running.action)) return {};
  // The flush mark belongs to the calling thread, so this must run on the thread that made the
  // move; another thread's mark would not cover that write.
  return wait_flushed(coordinator.store()->flush_mark());
}

Failure operation_terminal(const std::string& operation_id, std::string_view when) {
  return fail("OPERATION_TERMINAL", "Operation '" + operation_id + "' became terminal " + std::string(when));
}

Failure invalid_approval_state(const std::string& operation_id, std::string_view verb, OperationState state) {
  return fail("INVALID_APPROVAL_STATE",
              "Operation '" + operation_id + "' cannot " + std::string(verb) + " from " + state_name(state));
}

// After an admission: the operation starts running, or the slot goes back.
Result<OperationRecord> run_after_admission(OperationCoordinator& coordinator, const std::string& operation_id) {
  // Every error exit below goes through this helper. The admission has already taken a slot, and
  // an operation that does not get to running would otherwise keep it from others.
  auto released = [&](std::string error) {
    release_operation_slot(coordinator, operation_id);
    return fail(std::move(error));
  };
  Result<OperationRecord> record = load_operation(coordinator, operation_id);
  if (!record) return released(record.error());
  switch (record->state) {
    case OperationState::queued:
    case OperationState::approved:
      record = move_operation(coordinator, operation_id, record->state, OperationState::running);
      if (!record) return released(record.error());
      return record;
    // Already running: the record is returned unchanged and the slot is kept, because the
    // operation still needs it.
    case OperationState::running:
      return record;
    case OperationState::created:
    case OperationState::waiting_approval:
      return released(invalid_approval_state(operation_id, "resume execution", record->state).error());
    default:
      return released(operation_terminal(operation_id, "before execution resumed").error());
  }
}

// An operation that did not get its slot back after the approval: an approved one
// goes back to queued. One that became terminal meanwhile (cancelled by the Worker)
// gives back any slot and ends the resume.
Result<OperationRecord> requeue_after_refusal(OperationCoordinator& coordinator, const std::string& operation_id) {
  OperationRecord record = TRY(load_operation(coordinator, operation_id));
  if (is_terminal_operation_state(record.state)) {
    release_operation_slot(coordinator, operation_id);
    return operation_terminal(operation_id, "after approval");
  }
  // A later refusal in the same resume finds the operation already queued, so it is returned as it
  // is. Only the first refusal after an approval makes the move.
  if (record.state != OperationState::approved) return record;
  return move_operation(coordinator, operation_id, OperationState::approved, OperationState::queued);
}

// The approval went stale: approved -> queued -> waiting_approval, no slot, no entry.
Result<bool> return_to_waiting(OperationCoordinator& coordinator, const std::string& operation_id,
                               const ResourceKey& key, const OperationStatusSink& sink) {
  // The waiting entry is withdrawn before any state is read or moved, so the error returns below
  // leave no entry behind.
  withdraw_from_waiting(coordinator, operation_id);
  OperationRecord record = TRY(requeue_after_refusal(coordinator, operation_id));
  // An approved operation gets here in two steps, since requeue_after_refusal has just put it in
  // queued. One that was already queued needs only this move.
  if (record.state == OperationState::queued)
    record = TRY(move_operation(coordinator, operation_id, OperationState::queued, OperationState::waiting_approval));
  release_operation_slot(coordinator, operation_id);
  send_state(sink, record, OperationState::waiting_approval, key);
  return true;
}

// Refused: the operation waits queued.
Result<void> report_queued(OperationCoordinator& coordinator, const std::string& operation_id,
                           const QueueEntry& entry, const OperationStatusSink& sink) {
  // Called after each refusal. The first may move approved to queued; later ones send the
  // unchanged updated_at again, but with the reason and blocker of the current entry.
  OperationRecord record = TRY(requeue_after_refusal(coordinator, operation_id));
  if (sink) sink(queued_state_message(record, record.updated_at, entry));
  return {};
}

}  // namespace

OperationStateMessage operation_state_message(const OperationRecord& record, OperationState state,
                                              std::int64_t updated_at, const ResourceKey& key) {
  // The queue reason and the blocker are not filled in here; queued_state_message adds them for
  // the one state that has them.
  OperationStateMessage message;
  message.protocol_version = record.protocol_version;
  message.operation_id = record.operation_id;
  message.state = state;
  message.updated_at = updated_at;
  message.side_effect_state = record.side_effect_state;
  message.resource_key = key.key;
  return message;
}

OperationStateMessage queued_state_message(const OperationRecord& record, std::int64_t updated_at,
                                           const QueueEntry& entry) {
  OperationStateMessage message = operation_state_message(record, OperationState::queued, updated_at,
                                                          entry.resource_key);
  message.queue_reason = std::string(queue_reason_text(entry.queue_reason));
  message.blocked_by_operation_id = entry.blocked_by_operation_id;
  return message;
}

Result<void> begin_authorized_execution(OperationCoordinator& coordinator, const std::string& operation_id,
                                        const ResourceKey& key, const OperationStatusSink& sink,
                                        std::optional<OperationState> likely) {
  // Only these two states lead to running, so any other value, or none, goes straight to the read
  // below. When the guess holds, the read is saved.
  if (likely == OperationState::queued || likely == OperationState::approved) {
    Result<OperationRecord> moved = move_operation(coordinator, operation_id, *likely, OperationState::running);
    if (moved) {
      send_state(sink, *moved, OperationState::running, key);
      return wait_until_running_is_durable(coordinator, *moved);
    }
    // Moved on meanwhile: decided on the state as it is now.
    if (!moved.error().starts_with("OPERATION_STATE_CONFLICT")) return fail(moved.error());
  }
  // Example: likely is queued, but the operation has become approved. The first move conflicts,
  // this read finds approved, and the move from there to running succeeds.
  OperationRecord record = TRY(load_operation(coordinator, operation_id));
  switch (record.state) {
    case OperationState::queued:
    case OperationState::approved:
      record = TRY(move_operation(coordinator, operation_id, record.state, OperationState::running));
      send_state(sink, record, OperationState::running, key);
      return wait_until_running_is_durable(coordinator, record);
    // Started earlier: no second running message is sent, and there is no new write to wait for.
    case OperationState::running:
      return {};
    case OperationState::created:
    case OperationState::waiting_approval:
      return fail("INVALID_AUTHORIZED_STATE", "Operation '" + operation_id +
                                                  "' cannot begin authorized execution from " +
                                                  state_name(record.state));
    default:
      return operation_terminal(operation_id, "before authorized execution");
  }
}

Result<void> wait_for_approval(OperationCoordinator& coordinator, const std::string& operation_id,
                               const ResourceKey& key, const OperationStatusSink& sink) {
  OperationRecord record = TRY(load_operation(coordinator, operation_id));
  switch (record.state) {
    case OperationState::queued:
      record = TRY(move_operation(coordinator, operation_id, OperationState::queued, OperationState::waiting_approval));
      break;
    // A repeated wait changes nothing in the store, but the message and the release below still
    // happen.
    case OperationState::waiting_approval:
      break;
    case OperationState::created:
    case OperationState::approved:
    case OperationState::running:
      return invalid_approval_state(operation_id, "wait for approval", record.state);
    default:
      return operation_terminal(operation_id, "while awaiting approval");
  }
  // The sink gets the message before the slot is released, so an operation admitted because of
  // that release reports its own start afterwards.
  send_state(sink, record, OperationState::waiting_approval, key);
  release_operation_slot(coordinator, operation_id);
  return {};
}

Result<bool> resume_after_approval(OperationCoordinator& coordinator, const std::string& operation_id,
                                   const ResourceKey& key, std::int64_t approved_at,
                                   const OperationStatusSink& sink) {
  OperationRecord record = TRY(load_operation(coordinator, operation_id));
  switch (record.state) {
    case OperationState::waiting_approval:
      record = TRY(move_operation(coordinator, operation_id, OperationState::waiting_approval,
                                  OperationState::approved));
      break;
    // An earlier resume may have stopped after its first move, leaving the operation approved or
    // queued. Both can go on to admission without another move.
    case OperationState::approved:
    case OperationState::queued:
      break;
    case OperationState::created:
    case OperationState::running:
      return invalid_approval_state(operation_id, "resume", record.state);
    default:
      return operation_terminal(operation_id, "after approval");
  }
  if (record.state == OperationState::approved) send_state(sink, record, OperationState::approved, key);

  const std::int64_t window = coordinator.timings().approval_resume_window.count();
  for (;;) {
    const std::int64_t now = unix_millis_now();
    // A clock before 1970 reads 0: the operation then counts as inside the window.
    const std::int64_t elapsed = now > approved_at ? now - approved_at : 0;
    // The limit itself still counts as inside. With a window of 1000 ms and approved_at 5000, a
    // clock of 6000 gives elapsed 1000 and tries again, while 6001 sends the operation back to
    // waiting. A clock behind approved_at gives 0.
    if (now != 0 && elapsed > window) return return_to_waiting(coordinator, operation_id, key, sink);

    // Taken anew in each round, before the quit check and the admission attempt. A wake-up that
    // arrives between those checks and the wait below then still counts; with a later ticket it
    // could be missed, and the wait would last until the window ends.
    AdmissionTicket ticket = take_admission_ticket(coordinator, operation_id);
    // After the quit nothing starts; its wake-up comes after it is set (see the ticket).
    if (application_quit().is_cancelled()) {
      withdraw_from_waiting(coordinator, operation_id);
      return fail("APPLICATION_QUITTING", "The application quits before the operation could start");
    }
    AdmissionDecision decision = TRY(attempt_admission(coordinator, operation_id, key));
    // The running message goes out before the durability wait, but the hook answers only after it,
    // so the action cannot start earlier.
    if (decision.is_admitted()) {
      OperationRecord running = TRY(run_after_admission(coordinator, operation_id));
      send_state(sink, running, OperationState::running, key);
      TRY_STATUS(wait_until_running_is_durable(coordinator, running));
      return false;
    }
    // The refusal left a waiting entry. When the operation cannot be reported as queued, for
    // example because it was cancelled meanwhile, this loop ends and the entry must go with it.
    if (Result<void> queued = report_queued(coordinator, operation_id, *decision.queued, sink); !queued) {
      withdraw_from_waiting(coordinator, operation_id);
      return fail(queued.error());
    }
    // The extra millisecond makes a full wait end past the limit: with a window of 1000 and
    // elapsed 400 it lasts 601 ms, so the next round sees 1001 and gives up. The deadline is on
    // the steady clock, so setting the wall clock does not stretch the wait.
    const std::int64_t remaining = now == 0 ? window : window - elapsed;
    ticket.wait_until(std::chrono::steady_clock::now() +
                      std::chrono::milliseconds(remaining < 0 ? 1 : remaining + 1));
  }
}

OperationLifecycleHooks make_operation_lifecycle_hooks(SharedOperationCoordinator coordinator,
                                                       std::string operation_id, ResourceKey key,
                                                       OperationStatusSink sink,
                                                       std::optional<OperationState> admitted_state) {
  // The state seen at admission holds until a hook runs: the first begin tries the
  // move from it before reading. Any hook makes it stale.
  auto last_seen = std::make_shared<std::optional<OperationState>>(admitted_state);
  OperationLifecycleHooks hooks;
  hooks.operation_id = operation_id;
  hooks.begin = [coordinator, operation_id, key, sink, last_seen]() {
    // The exchange empties the value while passing it on, so a second begin reads the stored state
    // instead of trusting an old one.
    return begin_authorized_execution(*coordinator, operation_id, key, sink, std::exchange(*last_seen, std::nullopt));
  };
  hooks.wait = [coordinator, operation_id, key, sink, last_seen](ApprovalRequest) {
    last_seen->reset();
    return wait_for_approval(*coordinator, operation_id, key, sink);
  };
  hooks.resume = [coordinator, operation_id, key, sink, last_seen](
                     ApprovalRequest, std::int64_t approved_at) -> Result<ApprovalResumeAnswer> {
    // Cleared before the work starts, so the old state is gone even when the resume fails halfway.
    last_seen->reset();
    bool needs_reapproval = TRY(resume_after_approval(*coordinator, operation_id, key, approved_at, sink));
    return needs_reapproval ? ApprovalResumeAnswer::ask_again : ApprovalResumeAnswer::proceed;
  };
  // A new, empty list for each set of hooks, so grants are tracked per operation.
  hooks.granted_registries = std::make_shared<GrantedRegistryList>();
  return hooks;
}

}  // namespace tessarune
