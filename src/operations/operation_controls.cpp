/*
 * Sends cancels through shared atomics and hands out the controls installed in the current slots,
 * or nothing when none are.
 */
#include "operations/operation_controls.h"

namespace tessarune {

bool CancellationToken::cancel() const {
  // The exchange lets one caller win: later cancels return false and notify nobody.
  if (cancelled->exchange(true)) return false;
  cancel_signal->notify_all();
  return true;
}

bool request_mutation_cancel(const MutationBoundary& boundary) {
  auto expected = static_cast<std::uint8_t>(MutationBoundaryState::open);
  // Succeeds only from open, so a boundary in another state is left unchanged and the answer is
  // false.
  return boundary->compare_exchange_strong(expected,
                                           static_cast<std::uint8_t>(MutationBoundaryState::cancel_requested));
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
