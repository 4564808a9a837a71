#pragma once
// The state machine of durable operations: which state changes a compare-and-set
// transition may make. Moves into a terminal state made by finishing, cancelling or
// restart recovery do not consult it.

#include "records/operation_enums.h"
#include "records/result.h"

namespace tessarune {

// True when `to` is one of the states an operation may move to from `from`
// (never from a terminal state, never to the same state).
bool is_allowed_operation_transition(OperationState from, OperationState to);

// Succeeds when `from` equals `to` (nothing to change) or the move is allowed;
// otherwise "OPERATION_STATE_CONFLICT: Cannot transition from terminal state '<from>'"
// or "OPERATION_STATE_CONFLICT: Invalid transition from '<from>' to '<to>'".
Result<void> check_operation_transition(OperationState from, OperationState to);

}  // namespace tessarune
