#pragma once
// The classification of a failed call that the operation roads use until the tool
// executor provides its own: the four ending prefixes (USER_DENIED,
// MUTATION_CANCELLED_BEFORE_COMMIT, EXEC_CANCELLED, APPROVAL_TIMEOUT), otherwise
// failed with the code before the first ':' (EXECUTION_FAILED without one) and side
// effects possible unless the code says nothing was done or the action only reads.
// White space around the code is trimmed as ASCII white space only.

#include <string_view>

#include "operations/executor_seam.h"

namespace tessarune {

TerminalErrorClass interim_classify_terminal_error(std::string_view error_text, std::string_view action);

}  // namespace tessarune
