/*
 * Works out how a failed operation ended from its error text and action name alone. Fixed prefixes
 * are tried first and decide the state directly. Other texts count as failed, and their code and
 * action then decide whether side effects are possible.
 */
#include "operations/interim_terminal_classification.h"

#include <algorithm>
#include <array>
#include <string>

#include "operations/action_side_effects.h"

namespace tessarune {
namespace {

// Codes of failures that leave nothing done.
constexpr std::array<std::string_view, 16> kNothingDoneCodes = {
    "NOT_FOUND",         "RUN_NOT_FOUND",        "SCOPE_BOUNDARY",         "FILE_NOT_FOUND",
    "PATCH_CONFLICT",    "SECURITY_BLOCKED",     "INVALID_ARGUMENT",       "CHANGE_NOT_FOUND",
    "COMMAND_NOT_FOUND", "ROLLBACK_CONFLICT",    "FILE_ALREADY_EXISTS",    "CHECKPOINT_NOT_FOUND",
    "SENSITIVE_FILE_BLOCKED", "TASK_WORKSPACE_MISMATCH", "DIRECTORY_PARENT_MISSING", "PATH_OUTSIDE_ALLOWED_ROOT"};

// A fixed ASCII set does not depend on the locale and is well defined for negative char values,
// unlike std::isspace.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

TerminalErrorClass interim_classify_terminal_error(std::string_view error_text, std::string_view action) {
  if (error_text.starts_with("USER_DENIED")) return {OperationState::denied, SideEffectState::none, "USER_DENIED"};
  if (error_text.starts_with("MUTATION_CANCELLED_BEFORE_COMMIT"))
    return {OperationState::cancelled, SideEffectState::none, "MUTATION_CANCELLED_BEFORE_COMMIT"};
  // A cancelled command may already have done part of its work, so only run_command reports
  // possible side effects here.
  if (error_text.starts_with("EXEC_CANCELLED"))
    return {OperationState::cancelled, action == "run_command" ? SideEffectState::possible : SideEffectState::none,
            "EXEC_CANCELLED"};
  if (error_text.starts_with("APPROVAL_TIMEOUT"))
    return {OperationState::approval_expired, SideEffectState::none, "APPROVAL_TIMEOUT"};

  // "FILE_NOT_FOUND: a.txt" gives the code FILE_NOT_FOUND and no side effects. "disk full" has no
  // colon, so it becomes EXECUTION_FAILED and the action decides.
  const std::size_t colon = error_text.find(':');
  std::string code = colon == std::string_view::npos ? std::string("EXECUTION_FAILED")
                                                     : std::string(trimmed(error_text.substr(0, colon)));
  // The whole code must match, which is why it is trimmed first.
  const bool nothing_done =
      std::find(kNothingDoneCodes.begin(), kNothingDoneCodes.end(), code) != kNothingDoneCodes.end();
  const bool possible = !nothing_done && action_may_have_side_effects(action);
  return {OperationState::failed, possible ? SideEffectState::possible : SideEffectState::none, std::move(code)};
}

}  // namespace tessarune
