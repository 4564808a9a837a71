#pragma once
// The harness lookups through which a request finds its workspace and task.

#include <optional>

#include "state/app_state.h"
#include "trust/request_workspace_context.h"

namespace tessarune {

// None when the harness database did not open (the request's storage is then
// unavailable). Each lookup takes the harness database lock by itself; the
// workspace list is checked against the Allowed Roots configured when this is called.
std::optional<WorkspaceLookups> workspace_lookups(const AppState& state);

}  // namespace tessarune
