/*
 * Feeds a table of action names and result envelopes through derive_terminal_outcome and compares
 * the state, side effect state and stored error that come out. Each envelope is parsed from text
 * first, and classify_terminal_error is handed in to judge the error. The action counts as well as
 * the envelope: the same error can leave a different side effect state for another action.
 */
#include "operations/terminal_outcome.h"

#include <gtest/gtest.h>

#include "operations/executor_seam.h"
#include "records/json/record_reader.h"

namespace tessarune {
namespace {

using enum OperationState;
using enum SideEffectState;

TEST(TerminalOutcome, EnvelopesBecomeTerminalStates) {
  struct Case {
    std::string action;
    std::string envelope;
    OperationState state;
    // EXEC_CANCELLED gives possible for run_command but none for write_file; success gives
    // confirmed for write_file and none for read_file.
    SideEffectState side_effect;
    std::string error;  // the stored error object, or "" for none
  };
  // The code is the trimmed text before the colon, while the message stays whole: " SCOPE_BOUNDARY
  // : out" stores the code SCOPE_BOUNDARY. Without a colon the code falls back to
  // EXECUTION_FAILED, but a colon with nothing before it keeps an empty code.
  const std::vector<Case> cases = {
      {"read_file", R"({"ok":true})", completed, none, ""},
      {"write_file", R"({"ok":true,"result":{}})", completed, confirmed, ""},
      {"run_command", R"({"ok":false,"error":"EXEC_CANCELLED: Running command was cancelled"})", cancelled, possible,
       R"({"code":"EXEC_CANCELLED","message":"EXEC_CANCELLED: Running command was cancelled"})"},
      {"write_file", R"({"ok":false,"error":"EXEC_CANCELLED: x"})", cancelled, none,
       R"({"code":"EXEC_CANCELLED","message":"EXEC_CANCELLED: x"})"},
      {"write_file", R"({"ok":false,"error":"MUTATION_CANCELLED_BEFORE_COMMIT: no"})", cancelled, none,
       R"({"code":"MUTATION_CANCELLED_BEFORE_COMMIT","message":"MUTATION_CANCELLED_BEFORE_COMMIT: no"})"},
      {"list_tasks", R"({"ok":false,"error":"USER_DENIED: Action was denied by user"})", denied, none,
       R"({"code":"USER_DENIED","message":"USER_DENIED: Action was denied by user"})"},
      {"run_command", R"({"ok":false,"error":"APPROVAL_TIMEOUT: User did not respond in time"})", approval_expired,
       none, R"({"code":"APPROVAL_TIMEOUT","message":"APPROVAL_TIMEOUT: User did not respond in time"})"},
      {"write_file", R"({"ok":false,"error":"FILE_NOT_FOUND: gone"})", failed, none,
       R"({"code":"FILE_NOT_FOUND","message":"FILE_NOT_FOUND: gone"})"},
      {"write_file", R"({"ok":false,"error":" SCOPE_BOUNDARY : out"})", failed, none,
       R"({"code":"SCOPE_BOUNDARY","message":" SCOPE_BOUNDARY : out"})"},
      {"read_file", R"({"ok":false,"error":"DB_LOCK_ERROR: Database mutex poisoned"})", failed, none,
       R"({"code":"DB_LOCK_ERROR","message":"DB_LOCK_ERROR: Database mutex poisoned"})"},
      {"run_command", R"({"ok":false,"error":"no colon","error_details":{"program":"x"}})", failed, possible,
       R"({"code":"EXECUTION_FAILED","message":"no colon","details":{"program":"x"}})"},
      {"write_file", R"({"ok":false,"error":": blank code"})", failed, possible,
       R"({"code":"","message":": blank code"})"},
      {"write_file", R"({"ok":false})", failed, possible,
       R"({"code":"EXECUTION_FAILED","message":"EXECUTION_FAILED: Unknown error"})"},
      {"write_file", R"({"ok":"true"})", failed, possible,
       R"({"code":"MISSING_OK_FIELD","message":"MISSING_OK_FIELD: Legacy action result missing 'ok' boolean"})"},
      {"write_file", R"([1])", failed, possible,
       R"({"code":"MISSING_OK_FIELD","message":"MISSING_OK_FIELD: Legacy action result missing 'ok' boolean"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action + " " + c.envelope);
    // The parse result is dereferenced unchecked, so a new row must hold valid JSON; [1]
    // qualifies, though it is no object.
    TerminalOutcome outcome =
        derive_terminal_outcome(c.action, *parse_json_text(c.envelope), classify_terminal_error);
    EXPECT_EQ(outcome.state, c.state);
    EXPECT_EQ(outcome.side_effect_state, c.side_effect);
    // Comparing the serialized text also pins the member order, and that details is left out when
    // the envelope has no error_details.
    EXPECT_EQ(outcome.error ? serialize_operation_error(*outcome.error) : "", c.error);
  }
}

}  // namespace
}  // namespace tessarune
