#pragma once
// Running one program for the agent: started by posix_spawn from an absolute path
// with exactly the given environment, standard input from /dev/null, standard
// output and error into close-on-exec pipes, and a process group of its own. Both
// streams are drained while the child runs (so a child writing much to either never
// blocks), kept up to the cap each after redaction, and the wait ends when the
// program has exited and both streams have ended (or a short grace after its exit
// has passed), when the time limit passes, or when the operation is cancelled or
// the application quits.
//
// Whatever the end, no process of the run is left: the program is started by the
// run's own reaper (reaper/run_reaper.h), the subreaper of everything the run
// starts, which kills and reaps every one of them (whatever process group or
// session it moved to) before the collection returns, and also when the
// application exits or dies first.
//
// A confined run (every run of the agent) starts bubblewrap instead, whose sandbox
// (confinement.h) has the reaper as the first process of its own PID namespace:
// when the reaper ends, the kernel ends every process of the run with it, whatever
// the program did to the reaper. No sandbox, no run: the start fails.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "execution/runner/captured_stream.h"
#include "execution/runner/child_env.h"
#include "execution/runner/confinement.h"
#include "platform/owned_fd.h"
#include "platform/runtime/operation_controls.h"
#include "records/result.h"
#include "secrets/output_redaction.h"

namespace tessarune {

// The most bytes kept of each stream.
inline constexpr std::size_t kOutputCapBytes = 500000;

struct ChildCommand {
  std::filesystem::path executable;  // absolute; the child's argv[0] unless `argv0` is given
  std::vector<std::string> args;     // after the program
  std::filesystem::path cwd;
  ChildEnvironment environment;  // the child's whole environment
  // When not -1, an open descriptor of `executable` (a compiled program), started
  // through /proc/self/fd as fexecve does, so that the file checked is the file that
  // runs. The child then holds it as descriptor 3.
  int executable_fd = -1;
  // The sandbox of a run for the agent; none for the application's own fixed runs.
  std::optional<Confinement> confinement;
  // When not -1, an open descriptor of `executable` started by its path (a script),
  // borrowed: the file a sandbox shows at that path when nothing else shows it.
  int program_file_fd = -1;
  // The name the program is started under (the path the request found it at, say),
  // when not empty; the file that runs is `executable` all the same.
  std::string argv0;
};

// Whether a start's failure refuses the run (no sandbox can be made, or a folder of
// it cannot be held) rather than telling why the program did not start.
bool is_sandbox_refusal(std::string_view error);

// The exit's failure of a sandboxed run that ended without the program's exit
// status (its reaper killed from outside, say): every process of it has ended.
inline constexpr std::string_view kSandboxEndedWithoutStatus = "The program's sandbox ended without its exit status";

struct ExitStatus {
  std::optional<int> code;    // absent when a signal ended the process
  std::optional<int> signal;  // the signal that ended it
};

struct CommandOutput {
  CapturedStream stdout_stream;
  CapturedStream stderr_stream;
  // The exit status, or the system error of waiting for it.
  Result<ExitStatus> exit;
};

// Once the program has exited, what it started may still hold its output streams
// open: they are read for this long more, and the answer is the program's own.
inline constexpr std::chrono::milliseconds kDrainAfterExit{1000};

enum class CollectionEnd : std::uint8_t {
  completed,  // the program exited and its streams ended, or the grace after its exit passed
  elapsed,    // the time limit passed before the program exited; what was read is dropped
  cancelled,  // the cancellation, or the application's quit, came first
};

struct CollectionOutcome {
  CollectionEnd end = CollectionEnd::completed;
  std::optional<CommandOutput> output;  // when completed
};

struct CollectLimits {
  std::chrono::milliseconds time_limit{0};
  std::size_t output_cap = kOutputCapBytes;
  // Replaced in each stream before the cap is applied.
  std::vector<SecretForm> redaction;
  // The running operation's, on the durable road; a cancel given before the wait
  // starts ends it at once. The application's quit ends every wait the same way.
  std::optional<CancellationToken> cancellation;
};

class RunningChild {
 public:
  // Fails with the system error ("<message> (os error <n>)") when the pipes or the
  // run's reaper cannot be made or the program cannot be started (missing, not
  // executable, the folder gone); a text holding a NUL byte is refused, never cut
  // short. A confined run whose sandbox cannot be made fails with
  // kUnconfinableRefusal and the reason; one whose folder moved or was swapped for a
  // link after its check fails with the working-directory or the scope's text
  // (sandbox_folders.h).
  static Result<RunningChild> start(const ChildCommand& command);

  RunningChild(RunningChild&& other) noexcept;
  RunningChild& operator=(RunningChild&&) = delete;
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
  // Every process of a run still going is killed and reaped.
  ~RunningChild();

  // The process id of this process's own child for the run (bubblewrap, or the
  // reaper of an unconfined run): reaped once the run has ended.
  pid_t pid() const { return child_pid_; }

  // Once per child.
  CollectionOutcome collect(const CollectLimits& limits);

 private:
  RunningChild(pid_t child_pid, bool confined, OwnedFd stdout_fd, OwnedFd stderr_fd, OwnedFd report_fd,
               OwnedFd control_fd);

  // Tells the reaper to end every process of the run and waits until it has.
  void end_run();
  // The program's exit as the reaper reported it (the report pipe is readable);
  // an error when the reaper went without a word.
  Result<ExitStatus> read_exit_report();

  pid_t child_pid_ = -1;
  bool confined_ = false;
  bool ended_ = true;
  OwnedFd stdout_fd_;
  OwnedFd stderr_fd_;
  OwnedFd report_fd_;   // the reaper's reports: readable once the program has exited
  OwnedFd control_fd_;  // closing it tells the reaper to end the run
};

}  // namespace tessarune
