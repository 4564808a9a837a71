#pragma once
// The run of a command whose decision has allowed it: every check again against the
// disk and the settings as they are now, the child's environment, the program run
// under its time limit (and the operation's cancel on the durable road), then the
// activity entries, the journal event and the envelope of what happened.

#include "operations/executor/approved_command.h"
#include "operations/executor/executor_call.h"
#include "records/json/value.h"

namespace tessarune {

// A program that ran answers "ok" true with its result, whatever its exit code, and
// also after a time-out; a refusal after the decision, a start that failed, a cancel
// and an unreadable exit status answer their error.
JsonValue run_approved_command(const ExecutorCall& call, const ApprovedCommand& command);

}  // namespace tessarune
