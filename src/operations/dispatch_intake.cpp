#include "operations/dispatch_intake.h"

#include <cstdint>
#include <utility>

#include "bridge/operation_control.h"
#include "bridge/operation_replies.h"
#include "operations/executor/action_params.h"
#include "operations/operation_task.h"
#include "operations/request_fingerprint.h"
#include "operations/request_scope.h"
#include "operations/resource_keys.h"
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

}  // namespace

void handle_worker_request(const PageEventsHandle& events, const AppState& state, const JsonValue& message,
                           const OutboundSender& outbound, const ExecutorSeam& seam, DetachedTasks& tasks) {
  DispatchedOperation dispatched = read_dispatch(message);
  if (std::optional<std::string_view> problem = envelope_problem(message, dispatched)) {
    outbound.push(operation_error_frame_text(kInvalidEnvelope, *problem));
    return;
  }
  Result<SharedOperationCoordinator> coordinator = coordinator_handle(state);
  if (!coordinator) {
    outbound.push(operation_error_frame_text("OPERATION_STORAGE_UNAVAILABLE",
                                             "Harness storage unavailable: " + coordinator.error()));
    return;
  }

  // Refused before anything of it is recorded.
  DetachedTasks::Place place = tasks.reserve();
  if (!place) {
    outbound.push(operation_error_frame_text("OPERATION_ACCEPT_REJECTED", too_many_requests_text(tasks.limit())));
    return;
  }

  RequestScope scope = resolve_request_scope(events, state, &dispatched.params);
  ResourceKey resource_key =
      operation_resource_key(dispatched.action, dispatched.params, scope.workspace.workspace_root);
  std::string device_id = current_config(state).device_id;

  Result<OperationCreateOutcome> outcome = create_dispatched_operation(
      **coordinator, dispatched, std::move(device_id), scope.workspace.workspace_id, scope.workspace.task_id);
  if (!outcome) {
    outbound.push(operation_error_frame_text("OPERATION_ACCEPT_REJECTED", outcome.error()));
    return;
  }
  const OperationRecord& record = outcome->record;
  // The answer leaves once what it reports (the new row, or the state just read) is durable.
  FlushMark durable = (*coordinator)->store()->flush_mark();
  if (!outcome->created()) {
    outbound.push(is_terminal_operation_state(record.state)
                      ? serialize_operation_terminal_message(build_operation_terminal(record))
                      : serialize_operation_accepted_message(build_operation_accepted(record)),
                  std::move(durable));
    return;
  }

  // Queued before the task exists, so it precedes every message of the task. Its flush
  // is asked for only soon: the task's first commits follow within a moment, and one
  // sync then makes them all durable instead of one for the acceptance and another
  // after it (a terminal or any other state asked for at once takes it along).
  durable.urgency = FlushUrgency::soon;
  outbound.push(serialize_operation_accepted_message(build_operation_accepted(record)), std::move(durable));
  OperationTaskRequest request{events,
                               state,
                               *coordinator,
                               outbound,
                               record.operation_id,
                               record.request_id,
                               record.action,
                               std::move(dispatched.params),
                               std::move(resource_key),
                               std::move(scope.trust_scope),
                               seam};
  if (!tasks.spawn(std::move(place),
                   [request = std::move(request)]() mutable { run_dispatched_operation_task(std::move(request)); }))
    end_unstarted_operation(**coordinator, record.operation_id, outbound);
}

}  // namespace tessarune
