/*
 * Answers an approved command with a spawn failure and starts nothing: one error text, made of the
 * command, its executable path and the ENOSYS message, goes into both the call's activity and the
 * returned envelope.
 */
#include "execution/run_approved_command.h"

#include <cerrno>
#include <system_error>

#include "operations/executor/result_envelope.h"
#include "platform/canonical_path.h"

namespace tessarune {

JsonValue run_approved_command(const ExecutorCall& call, const ApprovedCommand& command) {
  const std::string error = "EXEC_SPAWN_FAILED: Failed to spawn process '" + command.request.command + "' (" +
                            path_display_text(command.executable) +
                            "): " + os_error_text(std::error_code(ENOSYS, std::generic_category()));
  emit_call_activity(call, "error", "Command `" + command.command_line + "` failed: " + error);
  return error_envelope(call.request_id, error);
}

}  // namespace tessarune
