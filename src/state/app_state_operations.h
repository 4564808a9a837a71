#pragma once
// The application state as the operations' context.

#include "operations/operations_context.h"
#include "state/app_state.h"

namespace tessarune {

// The state's storage handles, approvals and history folder, and the state itself
// for the settings, the grants and the page's state; shares the state's handles.
OperationsContext operations_context(const AppState& state);

}  // namespace tessarune
