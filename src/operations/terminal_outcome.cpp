/*
 * Maps a result envelope to a terminal outcome in two steps: the envelope is parsed into a result
 * or a failure, then a failure's text goes to the caller's classifier, which supplies the state,
 * side-effect state and code. A success never reaches the classifier; its side-effect state comes
 * from the action alone.
 */
#include "operations/terminal_outcome.h"

#include <utility>

#include "operations/action_side_effects.h"

namespace tessarune {

std::expected<const JsonValue*, LegacyActionFailure> parse_legacy_action_result(const JsonValue& envelope) {
  auto member = [&](const char* key) -> const JsonValue* {
    if (!envelope.is_object()) return nullptr;
    auto found = envelope.find(key);
    return found == envelope.end() ? nullptr : &*found;
  };
  const JsonValue* ok = member("ok");
  if (ok == nullptr || !ok->is_boolean())
    return std::unexpected(LegacyActionFailure{std::string(kMissingOkField), std::nullopt});
  if (ok->get<bool>()) {
    // The pointer refers into the envelope, so it must not outlive it. A null pointer here still
    // counts as success.
    return member("result");
  }
  LegacyActionFailure failure;
  if (const JsonValue* error = member("error"); error && error->is_string()) failure.error = error->get<std::string>();
  if (const JsonValue* details = member("error_details")) failure.details = *details;
  return std::unexpected(std::move(failure));
}

TerminalOutcome derive_terminal_outcome(std::string_view action, const JsonValue& envelope,
                                        const TerminalErrorClassifier& classify) {
  auto parsed = parse_legacy_action_result(envelope);
  if (parsed) return {OperationState::completed, completed_side_effect_state(action), std::nullopt};
  // The text stays whole until classify has read it; only then is it moved into the error as its
  // message.
  std::string text = parsed.error().error ? std::move(*parsed.error().error) : std::string(kUnknownExecutionError);
  TerminalClassification classified = classify(text, action);
  return {classified.state, classified.side_effect_state,
          OperationError{std::move(classified.code), std::move(text), std::move(parsed.error().details)}};
}

}  // namespace tessarune
