#pragma once
// create_directory: a folder made inside the call's filesystem authority (the trust
// scope's roots, else the effective Allowed Roots). No snapshot, no change history,
// no commit boundary; its decision stage reports only the waiting on the page.

#include "operations/executor/executor_call.h"
#include "records/json/value.h"

namespace tessarune {

JsonValue run_create_directory(const ExecutorCall& call);

}  // namespace tessarune
