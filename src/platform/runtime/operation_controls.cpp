/*
 * Settles the race between a cancel and running work with atomic state that both sides share. A
 * cancel token is a flag with a wake-up; a mutation boundary is a small state machine in which
 * cancel and commit compete to leave the open state, and the first one wins. The last two
 * functions copy what the current task's slots hold.
 */
#include "platform/runtime/operation_controls.h"

namespace tessarune {

bool CancellationToken::cancel() const {
  // The exchange returns the old flag, so of several concurrent cancels exactly one sees false and
  // goes on to notify.
  if (cancelled->exchange(true)) return false;
  // Comes after the flag is set, so a woken waiter that tests it finds it true.
  cancel_signal->notify_all();
  return true;
}

bool request_mutation_cancel(const MutationBoundary& boundary) {
  auto expected = static_cast<std::uint8_t>(MutationBoundaryState::open);
  return boundary->compare_exchange_strong(expected,
                                           static_cast<std::uint8_t>(MutationBoundaryState::cancel_requested));
}

Result<void> commit_mutation_boundary(const MutationBoundary& boundary) {
  constexpr auto kCommitted = static_cast<std::uint8_t>(MutationBoundaryState::committed);
  std::uint8_t state = boundary->load();
  for (;;) {
    switch (static_cast<MutationBoundaryState>(state)) {
      case MutationBoundaryState::open:
        // A cancel may take it between the load and the swap: then judge again.
        if (boundary->compare_exchange_weak(state, kCommitted)) return {};
        // The failed swap has put the current value into state: if a cancel turned 0 into 1, the
        // next round returns the cancelled failure. A spurious failure leaves 0 and simply tries
        // again.
        continue;
      case MutationBoundaryState::cancel_requested:
        return fail("MUTATION_CANCELLED_BEFORE_COMMIT", "Operation was cancelled before the mutation commit boundary");
      case MutationBoundaryState::committed:
      case MutationBoundaryState::written: return {};
    }
    return fail("MUTATION_BOUNDARY_INVALID", "Unknown mutation commit boundary state");
  }
}

void mark_mutation_written(const MutationBoundary& boundary) {
  // From any state but committed the swap does nothing, so an open or cancelled boundary can't
  // become written.
  auto expected = static_cast<std::uint8_t>(MutationBoundaryState::committed);
  boundary->compare_exchange_strong(expected, static_cast<std::uint8_t>(MutationBoundaryState::written));
}

std::optional<OperationControls> current_operation_controls() {
  if (const OperationControls* controls = OperationControlsSlot::current()) return *controls;
  return std::nullopt;
}

std::optional<MutationBoundary> current_mutation_boundary() {
  if (const MutationBoundary* boundary = MutationBoundarySlot::current()) return *boundary;
  return std::nullopt;
}

}  // namespace tessarune
