#pragma once
// The actions whose family this device does not carry yet. Each goes through the
// frame as far as the frame reaches: its arguments are read and refused with the
// family's own texts, and the harness actions check the harness storage as their
// family does first; a call that passes ends with
// "ACTION_UNAVAILABLE: Action '<name>' is not available on this device". No decision is
// taken and no approval is asked for.

#include <string>
#include <string_view>

#include "operations/executor/executor_call.h"
#include "records/capability.h"
#include "records/json/value.h"

namespace tessarune {

std::string action_unavailable_error(std::string_view action);

JsonValue answer_unavailable_action(const ExecutorCall& call, Capability capability);

}  // namespace tessarune
