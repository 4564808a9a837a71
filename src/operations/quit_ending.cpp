/*
 * Builds the final form of a pending operation on a copy, queues its text for the Worker, and
 * writes the same outcome to the store once that text counts as written.
 */
#include "operations/quit_ending.h"

#include "operations/outbound/operation_replies.h"
#include "operations/restart_outcome.h"
#include "platform/clock.h"
#include "records/operation_error.h"

namespace tessarune {

void end_operation_for_quit(OperationCoordinator& coordinator, const OutboundSender& outbound,
                            const OperationRecord& pending) {
  // One clock reading serves both the sent record and the stored finish, so their completion times
  // agree.
  const std::int64_t now = unix_millis_now();
  RestartOutcome outcome = restart_outcome(pending.state);
  OperationRecord ended = pending;
  ended.state = outcome.state;
  ended.side_effect_state = outcome.side_effect_state;
  ended.completed_at = now;
  ended.updated_at = now;
  // Serialized before the finish below moves the error out of the outcome.
  ended.error_json = serialize_operation_error(outcome.error);
  std::shared_ptr<OutboundDelivery> delivery = outbound.push_watched(operation_terminal_text(ended, false));
  // A steady-clock deadline bounds the wait even when the wall clock is changed.
  if (!delivery->wait_written_until(std::chrono::steady_clock::now() + kQuitDeliveryTime)) return;
  // Stored as sent; a failure leaves it to the next start's recovery.
  (void)coordinator.store()->finish_operation(
      pending.operation_id,
      OperationFinish{.state = outcome.state,
                      .side_effect_state = outcome.side_effect_state,
                      .completed_at = now,
                      .result_snapshot_json = std::nullopt,
                      .error = std::move(outcome.error)},
      now);
}

}  // namespace tessarune
