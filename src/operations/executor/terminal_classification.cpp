/*
 * Derives the stored ending of a failed operation from nothing but the error text and the action
 * name. Four fixed prefixes are tested first and settle the result at once. Any other text goes
 * through failure_code for its code, and the side effects then follow from that code and the kind
 * of action.
 */
#include "operations/executor/terminal_classification.h"

#include <array>

#include "operations/action_side_effects.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

// Codes of failures that happen before anything is changed.
constexpr std::array<std::string_view, 16> kNothingDoneCodes = {"NOT_FOUND",
                                                                "RUN_NOT_FOUND",
                                                                "SCOPE_BOUNDARY",
                                                                "FILE_NOT_FOUND",
                                                                "PATCH_CONFLICT",
                                                                "SECURITY_BLOCKED",
                                                                "INVALID_ARGUMENT",
                                                                "CHANGE_NOT_FOUND",
                                                                "COMMAND_NOT_FOUND",
                                                                "ROLLBACK_CONFLICT",
                                                                "FILE_ALREADY_EXISTS",
                                                                "CHECKPOINT_NOT_FOUND",
                                                                "SENSITIVE_FILE_BLOCKED",
                                                                "TASK_WORKSPACE_MISMATCH",
                                                                "DIRECTORY_PARENT_MISSING",
                                                                "PATH_OUTSIDE_ALLOWED_ROOT"};

// Compares whole codes, case included. An unlisted code counts as one that may have left changes
// behind, so a new code belongs in the list only if it is raised before anything is changed.
bool is_nothing_done_code(std::string_view code) {
  for (std::string_view known : kNothingDoneCodes)
    if (known == code) return true;
  return false;
}

// Only the first colon counts: "PATCH_CONFLICT: a:b" gives PATCH_CONFLICT. A text that starts with
// a colon gives an empty code, not EXECUTION_FAILED.
std::string failure_code(std::string_view error) {
  const std::size_t colon = error.find(':');
  if (colon == std::string_view::npos) return "EXECUTION_FAILED";
  // The text may hold bytes of a path that are no UTF-8; the trimming needs UTF-8.
  const std::string code = to_utf8_lossy(error.substr(0, colon));
  // Copied into a new string because the local code ends with this function.
  return std::string(trim_unicode_white_space(code));
}

}  // namespace

// The prefixes need no colon after them, so a bare "USER_DENIED" is denied instead of falling
// through to EXECUTION_FAILED.
TerminalClassification classify_terminal_error(std::string_view error, std::string_view action) {
  if (error.starts_with("USER_DENIED")) return {OperationState::denied, SideEffectState::none, "USER_DENIED"};
  if (error.starts_with("MUTATION_CANCELLED_BEFORE_COMMIT"))
    return {OperationState::cancelled, SideEffectState::none, "MUTATION_CANCELLED_BEFORE_COMMIT"};
  if (error.starts_with("EXEC_CANCELLED")) {
    // Only a running program may have done something before it was stopped.
    const SideEffectState side_effect = action == "run_command" ? SideEffectState::possible : SideEffectState::none;
    return {OperationState::cancelled, side_effect, "EXEC_CANCELLED"};
  }
  if (error.starts_with("APPROVAL_TIMEOUT"))
    return {OperationState::approval_expired, SideEffectState::none, "APPROVAL_TIMEOUT"};

  std::string code = failure_code(error);
  // Both conditions must hold. FILE_NOT_FOUND gives none for any action, while EXECUTION_FAILED
  // gives possible for an action that may have side effects. The code is read here before the next
  // line moves it away.
  const bool possible = !is_nothing_done_code(code) && action_may_have_side_effects(action);
  return {OperationState::failed, possible ? SideEffectState::possible : SideEffectState::none, std::move(code)};
}

}  // namespace tessarune
