#include "execution/process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "platform/canonical_path.h"

namespace tessarune {
namespace {

std::string system_error_text(int code) { return os_error_text(std::error_code(code, std::system_category())); }

// Where a program started through its descriptor finds it: the path it is started by.
constexpr int kExecutableFdInChild = STDERR_FILENO + 1;
constexpr const char* kExecutableByDescriptor = "/proc/self/fd/3";

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool any_text_holds_nul(const ChildCommand& command) {
  if (holds_nul(command.executable.native()) || holds_nul(command.cwd.native())) return true;
  for (const std::string& arg : command.args) {
    if (holds_nul(arg)) return true;
  }
  for (const auto& [name, value] : command.environment) {
    if (holds_nul(name) || holds_nul(value) || name.find('=') != std::string::npos) return true;
  }
  return false;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The file actions and attributes of a spawn, released when it ends.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

// Standard input from /dev/null, the two pipes' write ends as standard output and
// error, the working folder, and no other descriptor of this process; a process
// group of its own, no blocked signals and every signal at its default (this
// process ignores SIGPIPE, which would otherwise carry over).
int prepare(SpawnSetup& setup, const ChildCommand& command, int stdout_write, int stderr_write) {
  posix_spawn_file_actions_t* actions = &setup.actions;
  if (int error = posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) return error;
  if (int error = posix_spawn_file_actions_adddup2(actions, stdout_write, STDOUT_FILENO)) return error;
  if (int error = posix_spawn_file_actions_adddup2(actions, stderr_write, STDERR_FILENO)) return error;
  if (int error = posix_spawn_file_actions_addchdir_np(actions, command.cwd.c_str())) return error;
  int first_closed = STDERR_FILENO + 1;
  if (command.executable_fd >= 0) {
    if (int error = posix_spawn_file_actions_adddup2(actions, command.executable_fd, kExecutableFdInChild)) {
      return error;
    }
    first_closed = kExecutableFdInChild + 1;
  }
  if (int error = posix_spawn_file_actions_addclosefrom_np(actions, first_closed)) return error;
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_t* attributes = &setup.attributes;
  if (int error = posix_spawnattr_setflags(attributes,
                                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) {
    return error;
  }
  if (int error = posix_spawnattr_setpgroup(attributes, 0)) return error;
  if (int error = posix_spawnattr_setsigmask(attributes, &none)) return error;
  return posix_spawnattr_setsigdefault(attributes, &all);
}

struct Pipe {
  OwnedFd read_end;
  OwnedFd write_end;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(system_error_text(errno));
  Pipe pipe{OwnedFd(fds[0]), OwnedFd(fds[1])};
  // The reading side never blocks the wait for the other stream or the exit.
  ::fcntl(pipe.read_end.get(), F_SETFL, ::fcntl(pipe.read_end.get(), F_GETFL) | O_NONBLOCK);
  return pipe;
}

// A descriptor that becomes readable when the child exits; none where the kernel
// has no pidfd (the wait then looks at the child at short intervals).
OwnedFd open_exit_fd(pid_t pid) { return OwnedFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

ExitStatus exit_status_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return ExitStatus{info.si_status, std::nullopt};
  return ExitStatus{std::nullopt, info.si_status};
}

}  // namespace

Result<RunningChild> RunningChild::start(const ChildCommand& command) {
  if (any_text_holds_nul(command)) return fail(system_error_text(EINVAL));
  Pipe out = TRY(make_pipe());
  Pipe err = TRY(make_pipe());
  SpawnSetup setup;
  if (int error = prepare(setup, command, out.write_end.get(), err.write_end.get())) {
    return fail(system_error_text(error));
  }
  std::vector<std::string> argv{command.executable.native()};
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  std::vector<std::string> envp;
  envp.reserve(command.environment.size());
  for (const auto& [name, value] : command.environment) envp.push_back(name + "=" + value);
  std::vector<char*> argv_pointers = pointers_to(argv);
  std::vector<char*> envp_pointers = pointers_to(envp);
  pid_t pid = -1;
  const char* path = command.executable_fd >= 0 ? kExecutableByDescriptor : command.executable.c_str();
  if (int error = ::posix_spawn(&pid, path, &setup.actions, &setup.attributes, argv_pointers.data(),
                                envp_pointers.data())) {
    return fail(system_error_text(error));
  }
  // Only the child writes now: the streams end when it (and what it started) closes them.
  out.write_end.reset();
  err.write_end.reset();
  return RunningChild(pid, std::move(out.read_end), std::move(err.read_end), open_exit_fd(pid));
}

RunningChild::RunningChild(pid_t pid, OwnedFd stdout_fd, OwnedFd stderr_fd, OwnedFd exit_fd)
    : pid_(pid),
      reaped_(false),
      stdout_fd_(std::move(stdout_fd)),
      stderr_fd_(std::move(stderr_fd)),
      exit_fd_(std::move(exit_fd)) {}

RunningChild::RunningChild(RunningChild&& other) noexcept
    : pid_(other.pid_),
      reaped_(std::exchange(other.reaped_, true)),
      stdout_fd_(std::move(other.stdout_fd_)),
      stderr_fd_(std::move(other.stderr_fd_)),
      exit_fd_(std::move(other.exit_fd_)) {}

RunningChild::~RunningChild() { end_group(); }

void RunningChild::end_group() {
  if (reaped_) return;
  // The child is not reaped yet, so its id still names it and its group: neither can
  // have passed to another process.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

std::optional<Result<ExitStatus>> RunningChild::poll_exit() {
  siginfo_t info{};
  // WNOWAIT leaves the child unreaped, which keeps its group id from being reused
  // until the group has been ended.
  int result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  while (result < 0 && errno == EINTR)
    result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  if (result < 0) return Result<ExitStatus>(fail(system_error_text(errno)));
  if (info.si_pid != pid_) return std::nullopt;
  return Result<ExitStatus>(exit_status_of(info));
}

}  // namespace tessarune
