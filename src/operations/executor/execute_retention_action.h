#pragma once
// execute_retention: applies a stored retention plan after two approval stages.
// Stage A (reaching the workspace and its stored plans) is judged first; only then
// is the harness asked whether the plan archives memories, which decides Stage B's
// constituents (what the execution reads and changes). Each stage may ask the user;
// an allow_session answer leaves one grant, covering both stages' constituents, only
// when every stage that asked was answered that way. The harness then re-verifies
// and executes the plan in one transaction, or changes nothing.

#include "operations/executor/executor_call.h"
#include "records/json/value.h"

namespace tessarune {

JsonValue run_execute_retention(const ExecutorCall& call);

}  // namespace tessarune
