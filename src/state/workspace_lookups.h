#pragma once
// The harness lookups through which a request finds its workspace and task.

#include <optional>

#include "state/app_state.h"
#include "trust/request_workspace_context.h"

namespace tessarune {

// None when the harness database did not open (the request's storage is then
// unavailable). The workspaces are listed against the Allowed Roots configured at
// the time of the lookup. Tasks cannot be started yet, so no task is found.
std::optional<WorkspaceLookups> workspace_lookups(const AppState& state);

}  // namespace tessarune
