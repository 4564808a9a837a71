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

#include "operations/executor/terminal_classification.h"
#include "page_events/page_events.h"
#include "records/json/value.h"

namespace tessarune {

struct OperationsContext;

// Runs one action with its permission decision, approval flow and journal entry,
// on the calling thread (inside the task-local scopes installed around it), and
// answers the envelope {"type":"result","request_id",...,"ok",...}. `operation_id`
// is present on the durable road only; `params` is absent when the request had none.
using ActionRunner = std::function<JsonValue(
    const PageEventsHandle& events, const OperationsContext& context, const std::string& request_id, const std::string& action,
    const std::optional<std::string>& operation_id, const std::optional<JsonValue>& params)>;

// How a failed call ends its operation, given the error text and the action's name.
using TerminalErrorClassifier =
    std::function<TerminalClassification(std::string_view error_text, std::string_view action)>;

struct ExecutorSeam {
  ActionRunner run_action;
  TerminalErrorClassifier classify_error;
};

// The tool executor: execute_action, and classify_terminal_error for failures.
ExecutorSeam default_executor_seam();

}  // namespace tessarune
