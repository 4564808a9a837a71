#pragma once
// Running one program for the agent: started by posix_spawn from an absolute path
// with exactly the given environment, standard input from /dev/null, standard
// output and error into close-on-exec pipes, and a process group of its own. Both
// streams are drained while the child runs (so a child writing much to either never
// blocks), kept up to the cap each after redaction, and the wait ends when both
// streams have ended and the child has exited, when the time limit passes, or when
// the operation is cancelled.
//
// Whatever the end, no process of the run is left: the child's whole process group
// is killed and the child reaped before the collection returns (after a normal exit
// only what the child left running in its group is killed). A process that moved
// itself to another process group or session is out of reach of this.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "execution/captured_stream.h"
#include "execution/child_env.h"
#include "execution/output_redaction.h"
#include "operations/operation_controls.h"
#include "platform/owned_fd.h"
#include "records/result.h"

namespace tessarune {

// The most bytes kept of each stream.
inline constexpr std::size_t kOutputCapBytes = 500000;

struct ChildCommand {
  std::filesystem::path executable;  // absolute; also the child's argv[0]
  std::vector<std::string> args;     // after the program
  std::filesystem::path cwd;
  ChildEnvironment environment;  // the child's whole environment
  // When not -1, an open descriptor of `executable` (a compiled program), started
  // through /proc/self/fd as fexecve does, so that the file checked is the file that
  // runs. The child then holds it as descriptor 3.
  int executable_fd = -1;
};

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

enum class CollectionEnd : std::uint8_t {
  completed,  // both streams ended and the child exited
  elapsed,    // the time limit passed first; what was read is dropped
  cancelled,  // the cancellation came first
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
  // starts ends it at once.
  std::optional<CancellationToken> cancellation;
};

class RunningChild {
 public:
  // Fails with the system error ("<message> (os error <n>)") when the pipes cannot
  // be made or the program cannot be started (missing, not executable, the folder
  // gone); a text holding a NUL byte is refused, never cut short.
  static Result<RunningChild> start(const ChildCommand& command);

  RunningChild(RunningChild&& other) noexcept;
  RunningChild& operator=(RunningChild&&) = delete;
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
  // A child still running is killed with its group and reaped.
  ~RunningChild();

  pid_t pid() const { return pid_; }

  // Once per child.
  CollectionOutcome collect(const CollectLimits& limits);

 private:
  RunningChild(pid_t pid, OwnedFd stdout_fd, OwnedFd stderr_fd, OwnedFd exit_fd);

  // Kills the child's process group and the child, then reaps it.
  void end_group();
  // Whether the child has exited (answered once, without reaping it).
  std::optional<Result<ExitStatus>> poll_exit();

  pid_t pid_ = -1;
  bool reaped_ = true;
  OwnedFd stdout_fd_;
  OwnedFd stderr_fd_;
  OwnedFd exit_fd_;  // readable once the child has exited; none without pidfd support
};

}  // namespace tessarune
