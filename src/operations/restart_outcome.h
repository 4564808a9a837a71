#pragma once
// How an operation ends when the process it belongs to ends before it does: at the
// next start's recovery after a crash, or at once when the application quits. Both
// give the same state, side effect and error, so the Worker learns the same either way.

#include "records/operation_enums.h"
#include "records/operation_error.h"

namespace tessarune {

struct RestartOutcome {
  OperationState state = OperationState::interrupted;
  SideEffectState side_effect_state = SideEffectState::none;
  OperationError error;
};

// By the operation's pending state: a question to the user expires, a running action
// may have done something, anything else had not started.
RestartOutcome restart_outcome(OperationState pending);

}  // namespace tessarune
