#pragma once
// The harness lookups through which a request finds its workspace and task.

#include <optional>

#include "state/app_state.h"
#include "trust/request_workspace_context.h"

namespace tessarune {

// None when the harness database did not open (the request's storage is then
// unavailable). Workspaces cannot be registered yet, so with the database open no
// workspace is found: every request runs as one without a workspace.
std::optional<WorkspaceLookups> workspace_lookups(const AppState& state);

}  // namespace tessarune
