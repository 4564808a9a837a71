#include "state/app_state_bridge_host.h"

namespace tessarune {

Result<void> AppStateBridgeHost::coordinator_status() {
  TRY_STATUS(coordinator_handle(state_));
  return {};
}

Result<std::optional<OperationRecord>> AppStateBridgeHost::get_operation(const std::string& operation_id) {
  SharedOperationCoordinator coordinator = TRY(coordinator_handle(state_));
  return coordinator->store()->get_operation(operation_id);
}

Result<OperationRecord> AppStateBridgeHost::cancel_operation(const std::string&) {
  return fail("OPERATION_CANCEL_UNAVAILABLE", "Operations cannot be cancelled yet");
}

void AppStateBridgeHost::handle_worker_request(const JsonValue&, OutboundSender) {}

void AppStateBridgeHost::start_command(CommandRequest, OutboundSender) {}

}  // namespace tessarune
