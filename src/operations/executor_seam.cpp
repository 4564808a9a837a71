#include "operations/executor_seam.h"

#include <utility>

#include "operations/interim_terminal_classification.h"

namespace tessarune {

JsonValue failed_result_envelope(const std::string& request_id, std::string error) {
  JsonValue envelope = empty_json_object();
  envelope["type"] = "result";
  envelope["request_id"] = request_id;
  envelope["ok"] = false;
  envelope["error"] = std::move(error);
  return envelope;
}

ExecutorSeam default_executor_seam() {
  ExecutorSeam seam;
  seam.run_action = [](const PageEventsHandle&, const AppState&, const std::string& request_id,
                       const std::string& action, const std::optional<std::string>&,
                       const std::optional<JsonValue>&) {
    return failed_result_envelope(request_id, "Unsupported action '" + action + "'");
  };
  seam.classify_error = interim_classify_terminal_error;
  return seam;
}

}  // namespace tessarune
