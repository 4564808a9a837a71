/*
 * Maps the state an operation was pending in to a fixed final state, side effect and error, using
 * nothing else, so equal states give equal outcomes.
 */
#include "operations/restart_outcome.h"

namespace tessarune {

RestartOutcome restart_outcome(OperationState pending) {
  if (pending == OperationState::waiting_approval) {
    return {OperationState::approval_expired,
            SideEffectState::none,
            {.code = "APPROVAL_EXPIRED", .message = "Desktop process restart expired pending authorization"}};
  }
  if (pending == OperationState::running) {
    return {
        OperationState::interrupted,
        SideEffectState::possible,
        {.code = "OPERATION_INTERRUPTED", .message = "Desktop process restart occurred during operation execution"}};
  }
  // Any other value lands here, even a terminal one, so callers must pass only pending states.
  return {OperationState::interrupted,
          SideEffectState::none,
          {.code = "OPERATION_INTERRUPTED", .message = "Desktop process restart interrupted pending operation"}};
}

}  // namespace tessarune
