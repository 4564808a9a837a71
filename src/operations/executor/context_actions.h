#pragma once
// The two composite actions that summarise a workspace: build_context (a budgeted
// context bundle) and resume_workspace (which task to continue and what happened
// since its anchor checkpoint). Each reads its arguments, resolves the workspace,
// has the call judged by the composite evaluator (which honours the policies of the
// actions it reads through) and runs one store operation under the harness database
// lock. Neither writes a journal event or a success activity.

#include "operations/executor/executor_call.h"
#include "records/json/value.h"

namespace tessarune {

JsonValue run_build_context(const ExecutorCall& call);
JsonValue run_resume_workspace(const ExecutorCall& call);

}  // namespace tessarune
