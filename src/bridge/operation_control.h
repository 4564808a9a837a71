#pragma once
// The checks and answers of "operation_control".

#include <string>
#include <string_view>

#include "bridge/bridge_host.h"
#include "operations/worker_message_fields.h"
#include "records/json/value.h"

namespace tessarune {

// The "operation_control_result" text for one "operation_control" message: the first
// failed check decides the error; "get" and "cancel" reach the host's operations.
std::string answer_operation_control(const JsonValue& message, BridgeHost& host);

}  // namespace tessarune
