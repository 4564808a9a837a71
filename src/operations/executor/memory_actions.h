#pragma once
// The six memory actions: remember_memory, promote_memory, recall_memory,
// search_memories, forget_memory and list_memories. Each reads and checks its
// arguments, resolves the workspace it names, has the call judged with that
// workspace's root as target, and runs the memory store under the harness database
// lock. The store journals the memory's changes; these actions write no journal
// event and no success activity of their own.

#include "operations/executor/executor_call.h"
#include "records/capability.h"
#include "records/json/value.h"

namespace tessarune {

JsonValue run_memory_action(const ExecutorCall& call, Capability capability);

}  // namespace tessarune
