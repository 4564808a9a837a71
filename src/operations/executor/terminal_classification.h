#pragma once
// How a durable operation ends when its tool call failed: the terminal state, whether
// the failed call may have changed anything, and the error code to store, all derived
// from the envelope's error text and the action's name.

#include <string>
#include <string_view>

#include "records/operation_enums.h"

namespace tessarune {

struct TerminalClassification {
  OperationState state = OperationState::failed;
  SideEffectState side_effect_state = SideEffectState::none;
  std::string code;

  bool operator==(const TerminalClassification&) const = default;
};

// By the start of the text: USER_DENIED gives denied; MUTATION_CANCELLED_BEFORE_COMMIT
// cancelled; EXEC_CANCELLED cancelled (side effects possible for run_command only);
// APPROVAL_TIMEOUT approval_expired; in these four the prefix is the code and
// nothing else changed. Any other text fails with the code before its first ':'
// (white space trimmed; EXECUTION_FAILED without a ':'), and side effects are
// possible unless the code says nothing was done or the action only reads.
// Accepts any text, the empty one included.
TerminalClassification classify_terminal_error(std::string_view error, std::string_view action);

}  // namespace tessarune
