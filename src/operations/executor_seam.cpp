/*
 * Fills the seam's two function slots with the real executor, so that code holding a seam needs no
 * direct call to it.
 */
#include "operations/executor_seam.h"

#include "operations/executor.h"

namespace tessarune {

ExecutorSeam default_executor_seam() {
  ExecutorSeam seam;
  // Captures nothing, so the seam can be copied and kept freely.
  seam.run_action = [](const PageEventsHandle& events, const OperationsContext& context, const std::string& request_id,
                       const std::string& action, const std::optional<std::string>& operation_id,
                       const std::optional<JsonValue>& params) {
    return execute_action(events, context, request_id, action, operation_id, params);
  };
  seam.classify_error = classify_terminal_error;
  return seam;
}

}  // namespace tessarune
