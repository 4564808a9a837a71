#pragma once
// The run of a command whose decision has allowed it.

#include "execution/approved_command.h"
#include "operations/executor/executor_call.h"
#include "records/json/value.h"

namespace tessarune {

// Answers the call's result envelope. This device cannot start programs yet: every
// approved command answers that its program could not be started.
JsonValue run_approved_command(const ExecutorCall& call, const ApprovedCommand& command);

}  // namespace tessarune
