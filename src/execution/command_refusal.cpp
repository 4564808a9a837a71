/*
 * Reports the refusal as an activity of the call, then returns its error envelope; the journal
 * fields are not read here.
 */
#include "execution/command_refusal.h"

#include "operations/executor/result_envelope.h"

namespace tessarune {

JsonValue refuse_command(const ExecutorCall& call, const CommandRefusal& refusal) {
  emit_call_activity(call, refusal.activity_kind, refusal.activity);
  return error_envelope(call.request_id, refusal.error, std::nullopt, refusal.error_details);
}

}  // namespace tessarune
