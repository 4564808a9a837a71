/*
 * Feeds error texts, each with the action that failed, to classify_terminal_error and compares the
 * whole answer: the final state, whether side effects are possible, and the code. The code is
 * usually the trimmed text before the first colon, and a text without a colon gives
 * EXECUTION_FAILED unless it begins with a known code. The state follows from the text alone in
 * these rows, while the action can change the side effect state.
 */
#include "operations/executor/terminal_classification.h"

#include <gtest/gtest.h>

namespace tessarune {
namespace {

using S = OperationState;
using E = SideEffectState;

struct Case {
  std::string error;
  const char* action;
  TerminalClassification expected;
};

TEST(ClassifyTerminalError, FollowsTheTextsAndTheAction) {
  // The first rows show matching by prefix: USER_DENIEDX still counts as USER_DENIED. The same
  // EXEC_CANCELLED text gives possible side effects for run_command and none for write_file. For
  // other failures a reading action such as read_file gives none, and a changing action gives
  // possible unless its code is one that rules effects out: FILE_NOT_FOUND does, WRITE_TOO_LARGE
  // does not.
  const std::vector<Case> cases = {
      {"USER_DENIED: Action was denied by user", "list_tasks", {S::denied, E::none, "USER_DENIED"}},
      {"USER_DENIEDX and more", "write_file", {S::denied, E::none, "USER_DENIED"}},
      {"APPROVAL_TIMEOUT: User did not respond in time",
       "run_command",
       {S::approval_expired, E::none, "APPROVAL_TIMEOUT"}},
      {"EXEC_CANCELLED: Running command was cancelled", "run_command", {S::cancelled, E::possible, "EXEC_CANCELLED"}},
      {"EXEC_CANCELLED: Running command was cancelled", "write_file", {S::cancelled, E::none, "EXEC_CANCELLED"}},
      {"MUTATION_CANCELLED_BEFORE_COMMIT", "write_file", {S::cancelled, E::none, "MUTATION_CANCELLED_BEFORE_COMMIT"}},
      {"FILE_NOT_FOUND: Target file does not exist", "patch_file", {S::failed, E::none, "FILE_NOT_FOUND"}},
      {"WRITE_TOO_LARGE: Content exceeds 1 MB limit", "write_file", {S::failed, E::possible, "WRITE_TOO_LARGE"}},
      {"APPROVAL_CANCELLED: Request was cancelled", "run_command", {S::failed, E::possible, "APPROVAL_CANCELLED"}},
      {"DB_LOCK_ERROR: Database mutex poisoned", "read_file", {S::failed, E::none, "DB_LOCK_ERROR"}},
      {"Unsupported action 'x'", "x", {S::failed, E::possible, "EXECUTION_FAILED"}},
      {"ACTION_UNAVAILABLE: Action 'stat_file' is not available on this device",
       "stat_file",
       {S::failed, E::none, "ACTION_UNAVAILABLE"}},
      {"SCOPE_BOUNDARY : outside", "write_file", {S::failed, E::none, "SCOPE_BOUNDARY"}},
      {"\u00a0 PATH_OUTSIDE_ALLOWED_ROOT\u2003: outside",
       "create_file",
       {S::failed, E::none, "PATH_OUTSIDE_ALLOWED_ROOT"}},
      {": nothing before the colon", "write_file", {S::failed, E::possible, ""}},
      {"  : blank before the colon", "get_device_info", {S::failed, E::none, ""}},
      {"", "run_command", {S::failed, E::possible, "EXECUTION_FAILED"}},
      {"no colon at all", "read_file", {S::failed, E::none, "EXECUTION_FAILED"}},
      {"OPERATION_LIFECYCLE: OPERATION_NOT_FOUND: Operation 'op' not found",
       "get_device_info",
       {S::failed, E::none, "OPERATION_LIFECYCLE"}},
      // Exact comparisons: letter case counts, and only whole codes are in the list.
      {"user_denied: no", "create_file", {S::failed, E::possible, "user_denied"}},
      {"FILE_NOT_FOUND_X: other", "create_file", {S::failed, E::possible, "FILE_NOT_FOUND_X"}},
      {"APPROVAL_TIMEOU: short", "run_command", {S::failed, E::possible, "APPROVAL_TIMEOU"}},
      // Bytes of a path that are no UTF-8 do not break the trimming.
      {std::string("\xF0\xC3: bad bytes"), "run_command", {S::failed, E::possible, "\uFFFD\uFFFD"}},
  };
  for (const Case& c : cases) {
    // Names both text and action, since rows may share a text and differ only in the action.
    SCOPED_TRACE(c.error + " / " + c.action);
    EXPECT_EQ(classify_terminal_error(c.error, c.action), c.expected);
  }
}

}  // namespace
}  // namespace tessarune
