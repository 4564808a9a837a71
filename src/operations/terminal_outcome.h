#pragma once
// How a durable operation's result envelope becomes its terminal state, side-effect
// state and error.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "operations/executor_seam.h"
#include "records/json/value.h"
#include "records/operation_error.h"

namespace tessarune {

inline constexpr std::string_view kMissingOkField = "MISSING_OK_FIELD: Legacy action result missing 'ok' boolean";
inline constexpr std::string_view kUnknownExecutionError = "EXECUTION_FAILED: Unknown error";

// A failed envelope: its "error" when that is a string, and its "error_details".
struct LegacyActionFailure {
  std::optional<std::string> error;
  std::optional<JsonValue> details;
};

// "ok" true: the "result" member, in the envelope (null when missing). "ok" false:
// the failure. "ok" missing or not a boolean: a failure with the MISSING_OK_FIELD text.
std::expected<const JsonValue*, LegacyActionFailure> parse_legacy_action_result(const JsonValue& envelope);

struct TerminalOutcome {
  OperationState state = OperationState::completed;
  SideEffectState side_effect_state = SideEffectState::none;
  std::optional<OperationError> error;
};

// Success: completed with the action's side-effect state on success. Failure: as
// `classify` says, with the classified code, the whole error text as message and
// the details when present.
TerminalOutcome derive_terminal_outcome(std::string_view action, const JsonValue& envelope,
                                        const TerminalErrorClassifier& classify);

}  // namespace tessarune
