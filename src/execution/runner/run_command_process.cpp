/*
 * Takes one request from start to answer: the child is started, collected under the request's
 * limits, and the way the collection ended decides between a result and an error text. A time-out
 * still gives a result, while a failed start, a cancellation or a missing exit status gives an
 * error.
 */
#include "execution/runner/run_command_process.h"

#include <algorithm>
#include <chrono>

#include "execution/runner/process_runner.h"
#include "platform/canonical_path.h"
#include "platform/runtime/application_quit.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t millis_since(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Decoded after the cut, so a character split by the cut becomes U+FFFD.
std::string stream_text(const CapturedStream& stream, std::string_view notice) {
  std::string text = to_utf8_lossy(stream.bytes);
  if (stream.truncated) text.append("\n").append(notice);
  return text;
}

CommandRunResult base_result(const CommandProcessRequest& request) {
  CommandRunResult result;
  result.program = request.program;
  result.resolved_binary = path_display_text(request.executable);
  result.args = request.args;
  result.cwd = path_display_text(request.cwd);
  return result;
}

}  // namespace

std::uint64_t effective_time_limit_secs(std::uint64_t requested_secs) {
  // A request for 0 becomes 1, 45 stays 45 and 600 becomes 120.
  return std::clamp(requested_secs, kShortestCommandTimeLimitSecs, kLongestCommandTimeLimitSecs);
}

Result<CommandRunResult> run_command_process(const CommandProcessRequest& request) {
  // The application is quitting: no program starts any more.
  if (application_quit().is_cancelled()) return fail("EXEC_CANCELLED", "Running command was cancelled");
  // Taken before the start, so the duration includes starting the program. The time limit counts
  // only from collect(), so a run stopped at a limit of 5 s reports 5000 ms or more.
  const Clock::time_point started = Clock::now();
  Result<RunningChild> child =
      RunningChild::start(ChildCommand{request.executable, request.args, request.cwd, request.environment,
                                       request.executable_fd, request.confinement, request.program_file_fd,
                                       request.argv0});
  // Tested before the general failure below, which would put EXEC_SPAWN_FAILED in front of a
  // refusal that has to reach the caller as it is.
  if (!child && is_sandbox_refusal(child.error())) return fail(child.error());
  if (!child) {
    return fail("EXEC_SPAWN_FAILED", "Failed to spawn process '" + request.program + "' (" +
                                         path_display_text(request.executable) + "): " + child.error());
  }
  // The output cap stays at its default, kOutputCapBytes, the 500 KB that both truncation notices
  // name; a different cap here would make them wrong.
  CollectLimits limits;
  limits.time_limit = std::chrono::seconds(request.time_limit_secs);
  limits.redaction = request.redaction;
  limits.cancellation = request.cancellation;
  CollectionOutcome outcome = child->collect(limits);

  CommandRunResult result = base_result(request);
  switch (outcome.end) {
    case CollectionEnd::cancelled: return fail("EXEC_CANCELLED", "Running command was cancelled");
    case CollectionEnd::elapsed:
      // The collection has killed and reaped the child already.
      result.stderr_text = "EXEC_TIMEOUT: Process exceeded timeout limit of " +
                           std::to_string(request.time_limit_secs) + "s and was killed.";
      result.timed_out = true;
      result.duration_ms = millis_since(started);
      return result;
    case CollectionEnd::completed: break;
  }
  // Only a completed collection carries output, and the other two ends have returned by now.
  CommandOutput& output = *outcome.output;
  if (!output.exit && request.confinement) return fail("EXEC_FAILED", output.exit.error());
  if (!output.exit) return fail("EXEC_WAIT_FAILED", "Failed to wait for process exit: " + output.exit.error());
  // Empty when a signal ended the program; the signal's number is not passed on. A non-zero code
  // is still a result, not an error.
  result.exit_code = output.exit->code;
  result.stdout_text = stream_text(output.stdout_stream, kStdoutTruncationNotice);
  result.stderr_text = stream_text(output.stderr_stream, kStderrTruncationNotice);
  result.truncated = output.stdout_stream.truncated || output.stderr_stream.truncated;
  result.duration_ms = millis_since(started);
  return result;
}

}  // namespace tessarune
