#include "operations/executor_seam.h"

#include <utility>

#include "operations/executor.h"
#include "operations/executor/terminal_classification.h"

namespace tessarune {

JsonValue failed_result_envelope(const std::string& request_id, std::string error) {
  JsonValue envelope = empty_json_object();
  envelope["type"] = "result";
  envelope["request_id"] = request_id;
  envelope["ok"] = false;
  envelope["error"] = std::move(error);
  return envelope;
}

TerminalErrorClass classify_failed_call(std::string_view error_text, std::string_view action) {
  TerminalClassification c = classify_terminal_error(error_text, action);
  return TerminalErrorClass{c.state, c.side_effect_state, std::move(c.code)};
}

ExecutorSeam default_executor_seam() {
  ExecutorSeam seam;
  seam.run_action = [](const PageEventsHandle& events, const AppState& state, const std::string& request_id,
                       const std::string& action, const std::optional<std::string>& operation_id,
                       const std::optional<JsonValue>& params) {
    return execute_action(events, state, request_id, action, operation_id, params);
  };
  seam.classify_error = classify_failed_call;
  return seam;
}

}  // namespace tessarune
