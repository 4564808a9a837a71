#pragma once
// Where the two request roads meet the tool executor: the function that runs one
// agent action and answers its result envelope, and the classification of a failed
// call's error text into the operation's terminal state. Both are held as plain
// functions so that the roads can be driven by any executor (tests use actions of
// their own).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/json/value.h"
#include "records/operation_enums.h"
#include "state/page_events.h"

namespace tessarune {

struct AppState;

// Runs one action with its permission decision, approval flow and journal entry,
// on the calling thread (inside the task-local scopes installed around it), and
// answers the envelope {"type":"result","request_id",...,"ok",...}. `operation_id`
// is present on the durable road only; `params` is absent when the request had none.
using ActionRunner = std::function<JsonValue(
    const PageEventsHandle& events, const AppState& state, const std::string& request_id, const std::string& action,
    const std::optional<std::string>& operation_id, const std::optional<JsonValue>& params)>;

// How a failed call ends its operation.
struct TerminalErrorClass {
  OperationState state = OperationState::failed;
  SideEffectState side_effect_state = SideEffectState::none;
  std::string code;
};

// Given the error text and the action's name.
using TerminalErrorClassifier = std::function<TerminalErrorClass(std::string_view error_text, std::string_view action)>;

struct ExecutorSeam {
  ActionRunner run_action;
  TerminalErrorClassifier classify_error;
};

// The envelope of a failed call: {"error": text, "ok": false, "request_id", "type": "result"}.
JsonValue failed_result_envelope(const std::string& request_id, std::string error);

// The executor's classification of a failed call, in the seam's form.
TerminalErrorClass classify_failed_call(std::string_view error_text, std::string_view action);

// The tool executor: execute_action, and classify_terminal_error for failures.
ExecutorSeam default_executor_seam();

}  // namespace tessarune
