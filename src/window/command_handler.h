#pragma once
// The seam between the window and the core's page commands.

#include <functional>
#include <string_view>

#include "records/json/json_text.h"
#include "records/json/value.h"
#include "records/result.h"

namespace tessarune {

// Answers one command: the result's written JSON text, or the error text the page
// receives as is.
// Callable from any thread; the first call answers, later calls are ignored. A
// responder dropped without a call answers with an error, so the page never waits
// for ever.
using CommandResponder = std::function<void(Result<JsonText>)>;

// Runs one named command on the main thread with its JSON arguments object.
// Returns false when the name is unknown, without answering: the window then
// answers with its own "command <name> not found". Returns true when the call has
// been answered, or will be answered later from any thread.
using CommandHandler =
    std::function<bool(std::string_view name, const JsonValue& args, CommandResponder respond)>;

}  // namespace tessarune
