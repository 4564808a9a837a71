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

  // Queued before the task exists, so it precedes every message of the task.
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
  tasks.spawn([request = std::move(request)]() mutable { run_dispatched_operation_task(std::move(request)); });
}

}  // namespace tessarune
