#include "state/app_state_bridge_host.h"

#include "operations/command_task.h"
#include "operations/dispatch_intake.h"
#include "state/bridge_token_origin.h"

namespace tessarune {
namespace {

// Each task of the connection runs as one of its requests.
DetachedTasks::TaskFrame connection_frame(BridgeGeneration generation) {
  if (generation == 0) return {};
  return [generation](const std::function<void()>& body) {
    RequestConnectionSlot::Scope scope(RequestConnection{generation});
    body();
  };
}

}  // namespace

AppStateBridgeHost::AppStateBridgeHost(AppState state, PageEventsHandle events, ExecutorSeam seam,
                                       BridgeGeneration generation)
    : state_(std::move(state)),
      operations_(operations_context(state_)),
      events_(std::move(events)),
      seam_(std::move(seam)),
      tasks_(kRequestTasksPerConnection, connection_frame(generation)) {}

void AppStateBridgeHost::bind_token_origin(const std::string& origin) {
  // A failed write leaves the token bound for this connection only; the next connect
  // binds it again.
  (void)record_token_origin_if_absent(tessarune::current_config(state_).device_id, origin);
}

Result<void> AppStateBridgeHost::coordinator_status() {
  TRY_STATUS(coordinator_handle(state_));
  return {};
}

Result<std::optional<OperationRecord>> AppStateBridgeHost::get_operation(const std::string& operation_id) {
  SharedOperationCoordinator coordinator = TRY(coordinator_handle(state_));
  return coordinator->store()->get_operation(operation_id);
}

Result<OperationRecord> AppStateBridgeHost::cancel_operation(const std::string& operation_id) {
  SharedOperationCoordinator coordinator = TRY(coordinator_handle(state_));
  Result<OperationRecord> record = tessarune::cancel_operation(*coordinator, operation_id);
  // Nobody is asked any more about an operation that has ended; its waiting call
  // sees the request gone and updates the page.
  if (record && is_terminal_operation_state(record->state)) discard_operation_approvals(*state_.approvals, operation_id);
  return record;
}

FlushMark AppStateBridgeHost::operations_flush_mark() {
  Result<SharedOperationCoordinator> coordinator = coordinator_handle(state_);
  return coordinator ? (*coordinator)->store()->flush_mark() : FlushMark{};
}

void AppStateBridgeHost::handle_worker_request(const JsonValue& dispatch, OutboundSender outbound) {
  tessarune::handle_worker_request(events_, operations_, dispatch, outbound, seam_, tasks_, intake_order_);
}

void AppStateBridgeHost::start_command(CommandRequest request, OutboundSender outbound) {
  start_legacy_command(events_, operations_, std::move(request), std::move(outbound), seam_, tasks_);
}

}  // namespace tessarune
