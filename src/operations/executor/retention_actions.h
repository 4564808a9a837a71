#pragma once
// The seven retention actions that read and set a workspace's retention policy, plan
// retention and read the stored runs and executions: get_retention_policy,
// set_retention_policy, plan_retention, list_retention_runs, get_retention_run,
// list_retention_executions and get_retention_execution. Each reads and checks its
// arguments, reports a harness database that did not open with its stored text,
// finds the workspace (by record, by validated root, or none for get_retention_run),
// has the call judged, and runs one governance operation under the harness database
// lock with the effective roots computed afresh. None writes a journal event or an
// activity entry of its own.

#include "operations/executor/executor_call.h"
#include "records/capability.h"
#include "records/json/value.h"

namespace tessarune {

JsonValue run_retention_action(const ExecutorCall& call, Capability capability);

}  // namespace tessarune
