#include "execution/process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>

#include "execution/run_reaper.h"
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
  return Pipe{OwnedFd(fds[0]), OwnedFd(fds[1])};
}

// An output pipe: its reading side never blocks the wait for the other stream or
// the exit.
Result<Pipe> make_output_pipe() {
  Pipe pipe = TRY(make_pipe());
  ::fcntl(pipe.read_end.get(), F_SETFL, ::fcntl(pipe.read_end.get(), F_GETFL) | O_NONBLOCK);
  return pipe;
}

// One whole report, or none at the end of the stream (the reaper has gone).
std::optional<ReaperReport> read_report(int fd) {
  ReaperReport report;
  ssize_t count = 0;
  do {
    count = ::read(fd, &report, sizeof report);
  } while (count < 0 && errno == EINTR);
  if (count != static_cast<ssize_t>(sizeof report)) return std::nullopt;
  return report;
}

void wait_for_exit_of(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<RunningChild> RunningChild::start(const ChildCommand& command) {
  if (any_text_holds_nul(command)) return fail(system_error_text(EINVAL));
  Pipe out = TRY(make_output_pipe());
  Pipe err = TRY(make_output_pipe());
  Pipe control = TRY(make_pipe());
  Pipe report = TRY(make_pipe());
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
  // A compiled program starts from the descriptor of the file that was checked.
  const char* path = command.executable_fd >= 0 ? kExecutableByDescriptor : command.executable.c_str();
  const ProgramLaunch launch{path, argv_pointers.data(), envp_pointers.data(), &setup.actions, &setup.attributes};
  const ReaperChannels channels{control.read_end.get(), report.write_end.get(), out.write_end.get(),
                                err.write_end.get(), command.executable_fd};
  const pid_t reaper = ::fork();
  if (reaper < 0) return fail(system_error_text(errno));
  if (reaper == 0) run_reaper(channels, launch);
  // Only the reaper and the program hold these ends now: the streams end when the
  // program (and what it started) closes them.
  out.write_end.reset();
  err.write_end.reset();
  control.read_end.reset();
  report.write_end.reset();
  const std::optional<ReaperReport> started = read_report(report.read_end.get());
  if (!started || started->kind != ReaperReport::started) {
    control.write_end.reset();
    wait_for_exit_of(reaper);
    return fail(system_error_text(started && started->kind == ReaperReport::not_started ? started->value : EIO));
  }
  return RunningChild(reaper, started->value, std::move(out.read_end), std::move(err.read_end),
                      std::move(report.read_end), std::move(control.write_end));
}

RunningChild::RunningChild(pid_t reaper_pid, pid_t program_pid, OwnedFd stdout_fd, OwnedFd stderr_fd,
                           OwnedFd report_fd, OwnedFd control_fd)
    : reaper_pid_(reaper_pid),
      program_pid_(program_pid),
      ended_(false),
      stdout_fd_(std::move(stdout_fd)),
      stderr_fd_(std::move(stderr_fd)),
      report_fd_(std::move(report_fd)),
      control_fd_(std::move(control_fd)) {}

RunningChild::RunningChild(RunningChild&& other) noexcept
    : reaper_pid_(other.reaper_pid_),
      program_pid_(other.program_pid_),
      ended_(std::exchange(other.ended_, true)),
      stdout_fd_(std::move(other.stdout_fd_)),
      stderr_fd_(std::move(other.stderr_fd_)),
      report_fd_(std::move(other.report_fd_)),
      control_fd_(std::move(other.control_fd_)) {}

RunningChild::~RunningChild() { end_run(); }

void RunningChild::end_run() {
  if (ended_) return;
  // The end of the control pipe: the reaper kills and reaps every process of the
  // run, then exits.
  control_fd_.reset();
  wait_for_exit_of(reaper_pid_);
  ended_ = true;
}

Result<ExitStatus> RunningChild::read_exit_report() {
  const std::optional<ReaperReport> report = read_report(report_fd_.get());
  // A reaper that went without reporting (killed from outside) can no longer wait.
  if (!report || report->kind != ReaperReport::exited) return fail(system_error_text(ECHILD));
  if (report->how == CLD_EXITED) return ExitStatus{report->value, std::nullopt};
  return ExitStatus{std::nullopt, report->value};
}

}  // namespace tessarune
