#include "operations/operation_task.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "harness/harness_commits.h"
#include "operations/operation_hooks.h"
#include "operations/outbound/operation_replies.h"
#include "operations/quit_ending.h"
#include "operations/result_snapshot.h"
#include "operations/terminal_outcome.h"
#include "platform/clock.h"
#include "platform/runtime/application_quit.h"

namespace tessarune {
namespace {

// The operation as the task last read or wrote it, with the coordinator's count of
// outside changes taken just before that store call.
struct KnownRecord {
  OperationRecord record;
  std::uint64_t outside_changes = 0;
};

// How the wait for a slot ended: admitted (the operation as last known), or not,
// the operation having become terminal meanwhile (its record), or the application
// quitting (the operation as last known).
struct AdmissionWait {
  bool admitted = false;
  bool quitting = false;
  KnownRecord known;
};

// Waits until the operation holds a slot or has become terminal while it waited.
// `known` is the operation as last written, not terminal; it asks for its slot first
// and is read again only when refused, after a wake-up or a cancel. However the wait
// ends without a slot, the operation's waiting entry goes with it.
Result<AdmissionWait> wait_for_admission(const OperationTaskRequest& request, KnownRecord known,
                                         const OperationStatusSink& sink) {
  OperationCoordinator& coordinator = *request.coordinator;
  auto ended = [&](Result<OperationRecord> last) -> Result<AdmissionWait> {
    withdraw_from_waiting(coordinator, request.operation_id);
    if (!last) return fail(last.error());
    return AdmissionWait{.admitted = false, .known = {.record = std::move(*last)}};
  };
  bool woken = false;
  for (;;) {
    AdmissionTicket ticket = take_admission_ticket(coordinator, request.operation_id);
    // Looked at after the ticket is taken: the quit wakes every waiter once it is set.
    if (application_quit().is_cancelled()) {
      withdraw_from_waiting(coordinator, request.operation_id);
      return AdmissionWait{.quitting = true, .known = std::move(known)};
    }
    AdmissionDecision decision = TRY(attempt_admission(coordinator, request.operation_id, request.resource_key));
    if (decision.is_admitted()) return AdmissionWait{.admitted = true, .known = std::move(known)};
    // Refused after a wake-up, it is read again before it reports queued; so it is
    // when a cancel has been written since it was last read (one sent right behind
    // its dispatch ends it here, with no queued state after the cancel's answer).
    if (woken || coordinator.outside_changes() != known.outside_changes) {
      known.outside_changes = coordinator.outside_changes();
      Result<OperationRecord> record = load_operation(coordinator, request.operation_id);
      if (!record || is_terminal_operation_state(record->state)) return ended(std::move(record));
      known.record = std::move(*record);
    }
    sink(queued_state_message(known.record, unix_millis_now(), *decision.queued));
    ticket.wait();
    woken = true;
  }
}

// The operation once it holds its slot. The only writer besides its own task is a
// cancel from outside, so the record the task holds is still the stored one unless
// such a change has been made since that record was read; only then is it read again.
Result<OperationRecord> record_at_admission(OperationCoordinator& coordinator, const std::string& operation_id,
                                            KnownRecord known) {
  if (coordinator.outside_changes() == known.outside_changes) return std::move(known.record);
  return load_operation(coordinator, operation_id);
}

struct ExecutedCall {
  JsonValue envelope;
  std::optional<TrustDecision> decision;
};

// The action inside the operation's scopes, from the outside in: its commit boundary
// or cancellation controls (when it has one), the decision capture with the
// lifecycle hooks, the trust scope.
ExecutedCall run_in_operation_scopes(const OperationTaskRequest& request, const OperationLifecycleHooks& hooks,
                                     const std::optional<MutationBoundary>& boundary,
                                     const std::optional<CancellationToken>& token) {
  std::optional<MutationBoundarySlot::Scope> boundary_scope;
  if (boundary) boundary_scope.emplace(*boundary);
  std::optional<OperationControlsSlot::Scope> controls_scope;
  if (token) controls_scope.emplace(OperationControls{*token});

  auto execute = [&] {
    std::optional<JsonValue> params(request.params);
    std::optional<std::string> operation_id(request.operation_id);
    auto run = [&] {
      return request.seam.run_action(request.events, request.context, request.request_id, request.action,
                                     operation_id, params);
    };
    return request.trust_scope ? poll_executor_in_trust_scope(*request.trust_scope, run) : run();
  };
  auto captured = run_in_approval_scope(hooks.operation_id, hooks.begin, hooks.wait, hooks.resume,
                                        hooks.granted_registries, execute);
  return {std::move(captured.output), std::move(captured.decision)};
}

struct TerminalFinish {
  OperationFinish finish;
  bool snapshot_reads_back = false;  // see FinishedSnapshot
};

TerminalFinish terminal_finish(const OperationTaskRequest& request, const ExecutedCall& call, std::int64_t now) {
  TerminalOutcome outcome = derive_terminal_outcome(request.action, call.envelope, request.seam.classify_error);
  TerminalFinish terminal;
  OperationFinish& finish = terminal.finish;
  finish.state = outcome.state;
  finish.side_effect_state = outcome.side_effect_state;
  finish.completed_at = now;
  finish.error = std::move(outcome.error);
  // A snapshot that cannot be made only leaves the operation without one.
  if (Result<FinishedSnapshot> snapshot = finished_result_snapshot(request.action, call.envelope, call.decision)) {
    finish.result_snapshot_json = std::move(snapshot->text);
    terminal.snapshot_reads_back = snapshot->reads_back;
  }
  return terminal;
}

// The application's quit, not a cancel, ended the operation's program.
bool ended_by_quit(const ExecutedCall& call, const std::optional<CancellationToken>& token) {
  if (!token || token->is_cancelled() || !application_quit().is_cancelled()) return false;
  const JsonValue& envelope = call.envelope;
  return envelope.is_object() && envelope.contains("error") && envelope["error"].is_string() &&
         envelope["error"].get_ref<const std::string&>().starts_with("EXEC_CANCELLED");
}

// The operation as stored once its action has returned during the quit, when it is
// the quit that ended it: before it ran (the question to the user, or the wait for a
// slot after an answer, was taken away), or its program stopped by the quit. None
// when it ended by itself, to be finished as usual.
std::optional<OperationRecord> pending_ended_by_quit(OperationCoordinator& coordinator,
                                                     const std::string& operation_id, const ExecutedCall& call,
                                                     const std::optional<CancellationToken>& token) {
  if (!application_quit().is_cancelled()) return std::nullopt;
  Result<OperationRecord> stored = load_operation(coordinator, operation_id);
  if (!stored || is_terminal_operation_state(stored->state)) return std::nullopt;
  if (stored->state == OperationState::running && !ended_by_quit(call, token)) return std::nullopt;
  return std::move(*stored);
}

// The operation's task ends here; the quit has ended the operation (quit_ending.h).
Failure left_to_quit() { return fail("APPLICATION_QUITTING", "The operation was ended by the application's quit"); }

// Queues the operation's "operation_terminal" behind the flush of what it reports
// (its finish, and the action's harness writes, its journal event, committed before
// it on this thread).
void queue_terminal(const OperationTaskRequest& request, OperationRecord record, bool snapshot_reads_back) {
  const SharedOperationStore& store = request.coordinator->store();
  if (std::optional<FlushMark> mark = later_flush_mark(store->flush_mark(), harness_flush_mark()))
    request.outbound.push(operation_terminal_text(std::move(record), snapshot_reads_back), std::move(*mark));
}

bool is_store_busy(const std::string& error) { return error.starts_with("OPERATION_STORAGE_BUSY"); }

// The action has run: a finish refused only because the other connection holds the
// database's write lock is tried again after a short, growing pause, so that the
// operation is not left running with its outcome lost.
Result<OperationRecord> finish_operation_retrying_busy(OperationCoordinator& coordinator,
                                                       const std::string& operation_id,
                                                       const OperationFinish& finish, std::int64_t now) {
  const CoordinatorTimings& timings = coordinator.timings();
  std::chrono::milliseconds delay = timings.first_finish_retry_delay;
  for (int attempt = 1;; ++attempt) {
    Result<OperationRecord> finished = coordinator.store()->finish_operation(operation_id, finish, now);
    if (finished || !is_store_busy(finished.error()) || attempt >= timings.finish_attempts) return finished;
    std::this_thread::sleep_for(delay);
    delay = std::min(delay * 2, timings.longest_finish_retry_delay);
  }
}

}  // namespace

Result<DispatchedOutcome> execute_dispatched_operation(const OperationTaskRequest& request,
                                                       const OperationStatusSink& sink) {
  OperationCoordinator& coordinator = *request.coordinator;
  const std::string& operation_id = request.operation_id;

  KnownRecord known{.record = request.queued, .outside_changes = request.outside_changes_before_queued};
  AdmissionWait waited = TRY(wait_for_admission(request, std::move(known), sink));
  if (waited.quitting) {
    Result<OperationRecord> stored = record_at_admission(coordinator, operation_id, std::move(waited.known));
    if (!stored) return fail(stored.error());
    if (is_terminal_operation_state(stored->state)) return DispatchedOutcome{std::move(*stored), std::nullopt};
    end_operation_for_quit(coordinator, request.outbound, *stored);
    return left_to_quit();
  }
  if (!waited.admitted) return DispatchedOutcome{std::move(waited.known.record), std::nullopt};

  // From here on the operation holds a slot: every way out gives it back. Its end is
  // queued for the Worker before the slot goes, so that the Worker hears of it before
  // anything that the slot lets run next.
  Result<OperationRecord> admitted = record_at_admission(coordinator, operation_id, std::move(waited.known));
  if (!admitted || is_terminal_operation_state(admitted->state)) {
    if (admitted) queue_terminal(request, *admitted, false);
    release_operation_slot(coordinator, operation_id);
    if (!admitted) return fail(admitted.error());
    return DispatchedOutcome{std::move(*admitted), std::nullopt, false, true};
  }

  OperationLifecycleHooks hooks =
      make_operation_lifecycle_hooks(request.coordinator, operation_id, request.resource_key, sink, admitted->state);

  std::optional<CancellationToken> token;
  CancellationRegistration token_registration;
  if (admitted->action == "run_command") {
    token.emplace();
    auto registered = register_operation(coordinator.cancellations(), operation_id, *token);
    if (!registered) {
      release_operation_slot(coordinator, operation_id);
      return fail("CANCELLATION_REGISTRY_UNAVAILABLE", "cancellation registry lock poisoned");
    }
    token_registration = std::move(*registered);
  }
  std::optional<MutationBoundary> boundary;
  MutationBoundaryRegistration boundary_registration;
  if (is_file_mutation(admitted->action)) {
    boundary = make_mutation_boundary();
    auto registered = register_operation(coordinator.mutation_boundaries(), operation_id, *boundary);
    if (!registered) {
      release_operation_slot(coordinator, operation_id);
      return fail("CANCELLATION_REGISTRY_UNAVAILABLE", "mutation boundary registry lock poisoned");
    }
    boundary_registration = std::move(*registered);
  }

  ExecutedCall call = run_in_operation_scopes(request, hooks, boundary, token);
  if (std::optional<OperationRecord> pending = pending_ended_by_quit(coordinator, operation_id, call, token)) {
    release_operation_slot(coordinator, operation_id);
    end_operation_for_quit(coordinator, request.outbound, *pending);
    return left_to_quit();
  }

  const std::int64_t now = unix_millis_now();
  const TerminalFinish terminal = terminal_finish(request, call, now);
  Result<OperationRecord> finished = finish_operation_retrying_busy(coordinator, operation_id, terminal.finish, now);
  if (finished) queue_terminal(request, *finished, terminal.snapshot_reads_back);
  release_operation_slot(coordinator, operation_id);
  boundary_registration.release();
  token_registration.release();
  if (!finished) return fail(finished.error());
  return DispatchedOutcome{std::move(*finished), now, terminal.snapshot_reads_back, true};
}

void run_dispatched_operation_task(OperationTaskRequest request) {
  forget_thread_flush_mark();
  forget_harness_flush_mark();
  const SharedOperationStore& store = request.coordinator->store();
  // Each message waits for the flush of the store call that produced its record,
  // made just before on this thread.
  OperationStatusSink sink = make_queue_outbound(request.outbound, [store] { return store->flush_mark(); });
  Result<DispatchedOutcome> outcome = execute_dispatched_operation(request, sink);
  if (!outcome) return;
  if (!outcome->reported) queue_terminal(request, std::move(outcome->record), outcome->snapshot_reads_back);
  if (outcome->purge_at) request.coordinator->purges().request(*outcome->purge_at);
}

}  // namespace tessarune
