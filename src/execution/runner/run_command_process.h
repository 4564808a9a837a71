#pragma once
// One run of an allowed program for run_command: started with its environment,
// waited for under the effective time limit (and the operation's cancellation on
// the durable road, and the application's quit on both), and turned into the run's
// result or its error text.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "execution/runner/child_env.h"
#include "execution/runner/confinement.h"
#include "platform/runtime/operation_controls.h"
#include "records/result.h"
#include "records/tool_results.h"
#include "secrets/output_redaction.h"

namespace tessarune {

inline constexpr std::uint64_t kShortestCommandTimeLimitSecs = 1;
inline constexpr std::uint64_t kLongestCommandTimeLimitSecs = 120;

// Appended (after a line feed) to a stream cut at the cap.
inline constexpr std::string_view kStdoutTruncationNotice = "... [Output truncated: exceeded 500 KB stdout limit] ...";
inline constexpr std::string_view kStderrTruncationNotice = "... [Output truncated: exceeded 500 KB stderr limit] ...";

// The requested limit clamped to 1..120 seconds.
std::uint64_t effective_time_limit_secs(std::uint64_t requested_secs);

struct CommandProcessRequest {
  std::string program;               // the program as the request gave it
  std::filesystem::path executable;  // the file that runs
  // When not -1, an open descriptor of that file, which is started in its place (so
  // that no file put at its path meanwhile runs); borrowed for the run.
  int executable_fd = -1;
  // When not -1, an open descriptor of that file when it is started by its path (a
  // script): the file its sandbox shows there; borrowed for the run.
  int program_file_fd = -1;
  // The name it is started under (ChildCommand::argv0).
  std::string argv0;
  std::vector<std::string> args;
  std::filesystem::path cwd;
  ChildEnvironment environment;
  std::uint64_t time_limit_secs = kShortestCommandTimeLimitSecs;  // already clamped
  // Replaced in both streams before they are cut.
  std::vector<SecretForm> redaction;
  std::optional<CancellationToken> cancellation;
  // The run's sandbox (every run for the agent has one).
  std::optional<Confinement> confinement;
};

// The run's result, also after a time-out (then with `timed_out`, no exit code, an
// empty stdout and the time-out text as stderr); or one of the texts
// "EXEC_SPAWN_FAILED: Failed to spawn process '<program>' (<executable>): <error>",
// "EXEC_CANCELLED: Running command was cancelled" (also once the application quits),
// "EXEC_WAIT_FAILED: Failed to wait for process exit: <error>"; for a sandboxed run
// "SECURITY_BLOCKED: Programs cannot be confined on this machine: <reason>" when no
// sandbox can be made, the working-directory or the scope's text when a folder of
// it cannot be held (sandbox_folders.h), and "EXEC_FAILED: The program's sandbox
// ended without its exit status" when the run ended without the program's exit
// status.
Result<CommandRunResult> run_command_process(const CommandProcessRequest& request);

}  // namespace tessarune
