#pragma once
// The one handler of the page's commands: finds the command by its exact name, reads
// its arguments in their listed order, runs its body and answers the page once,
// with the result's written JSON text or the error text. `start_sign_in` and
// `poll_sign_in` run as tasks beside the caller and answer from there; every other
// command runs to its end on the calling thread.

#include <functional>
#include <string_view>

#include "commands/command_runtime.h"
#include "page_events/page_events.h"
#include "records/json/json_text.h"
#include "records/json/value.h"
#include "records/result.h"
#include "state/app_state.h"

namespace tessarune {

// Answers the page exactly once: a result in its written JSON form, or an error text
// that the page shows as it is.
using CommandResponder = std::function<void(Result<JsonText>)>;

// True when `command` is one of the eighteen commands (the call has then been
// answered, or will be by its task); false for any other name, leaving the call
// unanswered for the shell's own not-found error (`unknown_command_error`).
bool dispatch_invoke_command(std::string_view command, const JsonValue& args, const PageEventsHandle& app,
                             const AppState& state, CommandResponder respond);

// The same with the shell's own runtime: where tasks run, what becomes of a started
// bridge, and the time-outs.
bool dispatch_invoke_command(std::string_view command, const JsonValue& args, const PageEventsHandle& app,
                             const AppState& state, CommandResponder respond, const CommandRuntime& runtime);

}  // namespace tessarune
