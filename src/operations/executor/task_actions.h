#pragma once
// The eleven task and checkpoint actions: start_task, get_task_state, pause_task,
// resume_task, finish_task, abandon_task, get_task_history, list_tasks,
// create_checkpoint, get_checkpoint and list_checkpoints. Each reads its arguments,
// finds the workspace the call concerns (by its workspace_id argument, or through
// the task it names), has the call judged with that workspace's root as target, and
// runs the task, checkpoint or journal store under the harness database lock. The
// stores journal their own changes; these actions write no journal event.

#include "operations/executor/executor_call.h"
#include "records/capability.h"
#include "records/json/value.h"

namespace tessarune {

JsonValue run_task_action(const ExecutorCall& call, Capability capability);

}  // namespace tessarune
