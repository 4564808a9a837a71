/*
 * Keeps the permitted state changes as one bit set of targets per starting state. The checked form
 * tests for an unchanged state first, then a terminal start, then the table, so repeating a
 * terminal state succeeds there while the plain yes/no form refuses it.
 */
#include "operations/operation_transitions.h"

#include <cstdint>
#include <string>

namespace tessarune {
namespace {

// The enum's numeric value is the bit position, so it must stay below 32: a larger shift is
// undefined.
constexpr std::uint32_t bit(OperationState state) { return 1u << static_cast<unsigned>(state); }

// The states each pending state may move to, as a set of bits.
constexpr std::uint32_t allowed_targets(OperationState from) {
  // Here only: the files compiled in one batch with this one have names of their own.
  using enum OperationState;
  switch (from) {
    case created:
      return bit(queued) | bit(waiting_approval) | bit(approved) | bit(running) | bit(completed) | bit(failed) |
             bit(denied) | bit(cancelled) | bit(interrupted);
    case queued:
      return bit(waiting_approval) | bit(approved) | bit(running) | bit(failed) | bit(denied) | bit(cancelled) |
             bit(interrupted);
    case waiting_approval:
      // A waiting operation cannot go straight to running; it has to pass through approved.
      return bit(approved) | bit(denied) | bit(cancelled) | bit(approval_expired) | bit(interrupted);
    case approved:
      return bit(queued) | bit(running) | bit(cancelled) | bit(interrupted);
    case running:
      return bit(completed) | bit(failed) | bit(cancelled) | bit(interrupted);
    // Any state without a case gets the empty set, so a newly added one cannot be left until it
    // has a case here.
    default:
      return 0;
  }
}

}  // namespace

bool is_allowed_operation_transition(OperationState from, OperationState to) {
  return (allowed_targets(from) & bit(to)) != 0;
}

Result<void> check_operation_transition(OperationState from, OperationState to) {
  if (from == to) return {};
  if (is_terminal_operation_state(from)) {
    return fail("OPERATION_STATE_CONFLICT",
                "Cannot transition from terminal state '" + std::string(operation_state_text(from)) + "'");
  }
  if (!is_allowed_operation_transition(from, to)) {
    return fail("OPERATION_STATE_CONFLICT", "Invalid transition from '" + std::string(operation_state_text(from)) +
                                                "' to '" + std::string(operation_state_text(to)) + "'");
  }
  return {};
}

}  // namespace tessarune
