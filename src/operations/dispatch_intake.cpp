#include "operations/dispatch_intake.h"

#include <cstdint>
#include <utility>

#include "operations/executor/action_params.h"
#include "operations/operation_store.h"
#include "operations/operation_task.h"
#include "operations/outbound/operation_replies.h"
#include "operations/request_fingerprint.h"
#include "operations/request_scope.h"
#include "operations/resource_keys.h"
#include "operations/worker_message_fields.h"
#include "platform/clock.h"

namespace tessarune {
namespace {

constexpr std::string_view kInvalidEnvelope = "INVALID_OPERATION_ENVELOPE";

// An integer within the signed 64-bit range as it is; anything else 0.
std::int64_t read_created_at(const JsonValue& message) {
  auto found = message.find("created_at");
  return param_as_i64(found == message.end() ? nullptr : &*found).value_or(0);
}

DispatchedOperation read_dispatch(const JsonValue& message) {
  DispatchedOperation dispatched;
  dispatched.operation_id = json_member_text(message, "operation_id");
  dispatched.request_id = json_member_text(message, "request_id");
  dispatched.action = json_member_text(message, "action");
  if (auto params = message.find("params"); params != message.end()) dispatched.params = *params;
  dispatched.created_at = read_created_at(message);
  dispatched.request_fingerprint = json_member_text(message, "request_fingerprint");
  return dispatched;
}

// The first failed envelope check, or none.
std::optional<std::string_view> envelope_problem(const JsonValue& message, const DispatchedOperation& dispatched) {
  if (!has_protocol_version_one(message)) return "Unsupported protocol version; expected 1";
  if (!is_valid_operation_identifier(dispatched.operation_id)) return "Invalid or missing operation_id";
  if (!is_valid_operation_identifier(dispatched.request_id)) return "Invalid or missing request_id";
  if (compute_request_fingerprint(1, dispatched.action, dispatched.params) != dispatched.request_fingerprint)
    return "Request fingerprint mismatch";
  return std::nullopt;
}

// An accepted operation whose task could not start fails at once, so that it is
// neither run on the session's thread nor left pending.
void end_unstarted_operation(OperationCoordinator& coordinator, const std::string& operation_id,
                             const OutboundSender& outbound) {
  const std::int64_t now = unix_millis_now();
  OperationFinish finish;
  finish.state = OperationState::failed;
  finish.side_effect_state = SideEffectState::none;
  finish.completed_at = now;
  finish.error = OperationError{.code = "TASK_START_FAILED", .message = std::string(kTaskStartFailed)};
  Result<OperationRecord> finished = coordinator.store()->finish_operation(operation_id, finish, now);
  if (finished)
    outbound.push(serialize_operation_terminal_message(build_operation_terminal(*finished)),
                  coordinator.store()->flush_mark());
}

// A dispatch that passed the checks on the session's thread, on its way to its task's
// thread, where it is recorded in its turn.
struct PendingIntake {
  PageEventsHandle events;
  OperationsContext context;
  SharedOperationCoordinator coordinator;
  OutboundSender outbound;
  ExecutorSeam seam;
  DispatchedOperation dispatched;
  // Ended once a new operation's acceptance is queued; a dispatch that starts nothing
  // (known, or refused) keeps its turn until its task has ended and given its place
  // back, so that the next dispatch finds that place free, as it would have had this
  // one been answered on the session's thread.
  std::shared_ptr<IntakeOrder::Turn> turn;
};

// Records the dispatch once every earlier one is recorded and queues its answer.
// Answers the request of the new operation's task; none when the dispatch was
// refused or already known.
std::optional<OperationTaskRequest> record_dispatch(PendingIntake& intake) {
  intake.turn->wait_for_earlier();
  DispatchedOperation& dispatched = intake.dispatched;
  OperationCoordinator& coordinator = *intake.coordinator;

  RequestScope scope = resolve_request_scope(intake.events, intake.context, &dispatched.params);
  ResourceKey resource_key =
      operation_resource_key(dispatched.action, dispatched.params, scope.workspace.workspace_root);
  std::string device_id = current_config(intake.context).device_id;

  // A new operation is moved on to queued in the commit that creates it, which saves
  // a commit, and its log pages in the next sync, per operation; its acceptance still
  // reports it as created. A cancel from the Worker can only come after that commit.
  const std::uint64_t outside_changes = coordinator.outside_changes();
  Result<OperationCreateOutcome> outcome =
      create_dispatched_operation(coordinator, dispatched, std::move(device_id), scope.workspace.workspace_id,
                                  scope.workspace.task_id, unix_millis_now());
  if (!outcome) {
    intake.outbound.push(operation_error_frame_text("OPERATION_ACCEPT_REJECTED", outcome.error()));
    return std::nullopt;
  }
  const OperationRecord& record = outcome->record;
  // The answer leaves once what it reports (the new row, or the state just read) is durable.
  FlushMark durable = coordinator.store()->flush_mark();
  if (!outcome->created()) {
    intake.outbound.push(is_terminal_operation_state(record.state)
                             ? serialize_operation_terminal_message(build_operation_terminal(record))
                             : serialize_operation_accepted_message(build_operation_accepted(record)),
                         std::move(durable));
    return std::nullopt;
  }

  // Queued before the task goes on, so it precedes every message of the task. Its
  // flush is asked for only soon: the task's first commits follow within a moment,
  // and one sync then makes them all durable instead of one for the acceptance and
  // another after it (a terminal or any other state asked for at once takes it along).
  durable.urgency = FlushUrgency::soon;
  intake.outbound.push(serialize_operation_accepted_message(build_operation_accepted(record)), std::move(durable));
  intake.turn->end();
  return OperationTaskRequest{intake.events,
                              intake.context,
                              intake.coordinator,
                              intake.outbound,
                              record.operation_id,
                              record.request_id,
                              record.action,
                              std::move(dispatched.params),
                              std::move(resource_key),
                              std::move(scope.trust_scope),
                              intake.seam,
                              std::move(*outcome->queued),
                              outside_changes};
}

}  // namespace

void handle_worker_request(const PageEventsHandle& events, const OperationsContext& context, const JsonValue& message,
                           const OutboundSender& outbound, const ExecutorSeam& seam, DetachedTasks& tasks,
                           IntakeOrder& order) {
  // A refusal here follows the answers of every earlier dispatch.
  auto refuse = [&](std::string_view code, std::string_view text) {
    order.wait_for_earlier();
    outbound.push(operation_error_frame_text(code, text));
  };
  DispatchedOperation dispatched = read_dispatch(message);
  if (std::optional<std::string_view> problem = envelope_problem(message, dispatched)) {
    refuse(kInvalidEnvelope, *problem);
    return;
  }
  Result<SharedOperationCoordinator> coordinator = coordinator_handle(context);
  if (!coordinator) {
    refuse("OPERATION_STORAGE_UNAVAILABLE", "Harness storage unavailable: " + coordinator.error());
    return;
  }

  // Refused before anything of it is recorded. Earlier dispatches may hold places
  // only until they are recorded (a known request gives its place back then): the
  // refusal stands only once they are.
  auto reserve_place = [&]() -> DetachedTasks::Place {
    if (DetachedTasks::Place place = tasks.reserve()) return place;
    order.wait_for_earlier();
    return tasks.reserve();
  };
  DetachedTasks::Place place = reserve_place();
  if (!place) {
    refuse("OPERATION_ACCEPT_REJECTED", too_many_requests_text(tasks.limit()));
    return;
  }

  auto turn = std::make_shared<IntakeOrder::Turn>(order.take());
  auto intake = std::make_shared<PendingIntake>(
      PendingIntake{events, context, *coordinator, outbound, seam, std::move(dispatched), turn});
  const bool started = tasks.spawn(
      std::move(place),
      [intake] {
        forget_thread_flush_mark();
        if (std::optional<OperationTaskRequest> request = record_dispatch(*intake))
          run_dispatched_operation_task(std::move(*request));
      },
      [turn] { turn->end(); });
  if (started) return;
  // No thread for it: it is recorded here, and a new operation fails at once, so that
  // it is neither run on the session's thread nor left pending.
  if (std::optional<OperationTaskRequest> request = record_dispatch(*intake))
    end_unstarted_operation(**coordinator, request->operation_id, outbound);
  turn->end();
}

}  // namespace tessarune
