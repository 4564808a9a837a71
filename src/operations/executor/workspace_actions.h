#pragma once
// The four workspace actions: list_workspaces, inspect_workspace,
// get_workspace_authority and register_workspace. Each checks its arguments and the
// harness storage, resolves its decision target, is judged (and put to the user
// where the judge asks), runs the workspace registry under the harness database
// lock, reports one activity entry on success and answers with an envelope. None
// writes a journal event.

#include "operations/executor/executor_call.h"
#include "records/json/value.h"

namespace tessarune {

JsonValue run_list_workspaces(const ExecutorCall& call);
JsonValue run_inspect_workspace(const ExecutorCall& call);
JsonValue run_get_workspace_authority(const ExecutorCall& call);
JsonValue run_register_workspace(const ExecutorCall& call);

}  // namespace tessarune
