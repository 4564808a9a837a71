#pragma once
// The run_command action up to its decision: the arguments, the checks before the
// decision (working directory, program, arguments, program policy), the decision
// with the command's own approval texts, then the run of what was approved.
// Settings and session grants are copied at the decision; no session grant is ever
// made for a command.

#include "operations/executor/executor_call.h"
#include "records/json/value.h"

namespace tessarune {

JsonValue run_command_action(const ExecutorCall& call);

}  // namespace tessarune
