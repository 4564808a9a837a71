#include "state/app_state_bridge_host.h"

#include "operations/command_task.h"
#include "operations/dispatch_intake.h"

namespace tessarune {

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
  return tessarune::cancel_operation(*coordinator, operation_id);
}

FlushMark AppStateBridgeHost::operations_flush_mark() {
  Result<SharedOperationCoordinator> coordinator = coordinator_handle(state_);
  return coordinator ? (*coordinator)->store()->flush_mark() : FlushMark{};
}

void AppStateBridgeHost::handle_worker_request(const JsonValue& dispatch, OutboundSender outbound) {
  tessarune::handle_worker_request(events_, state_, dispatch, outbound, seam_, tasks_);
}

void AppStateBridgeHost::start_command(CommandRequest request, OutboundSender outbound) {
  start_legacy_command(events_, state_, std::move(request), std::move(outbound), seam_, tasks_);
}

}  // namespace tessarune
