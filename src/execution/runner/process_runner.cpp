#include "execution/runner/process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>

#include "execution/runner/reaper_program.h"
#include "execution/runner/sandbox_command.h"
#include "platform/canonical_path.h"
#include "reaper/reaper_protocol.h"
#include "reaper/spawn_attributes.h"

namespace tessarune {
namespace {

std::string system_error_text(int code) { return os_error_text(std::error_code(code, std::system_category())); }

// The descriptors this process's child (bubblewrap, or the reaper itself) holds
// at its start; nothing else of this process reaches it.
enum ChildDescriptor : int {
  child_sandbox_errors = STDERR_FILENO,  // bubblewrap's own complaints
  child_control = 3,
  child_report,
  child_stdout,
  child_stderr,
  child_reaper_program,  // the reaper's file, started by the sandbox
  child_program_file,    // the program's checked file: the reaper's, or the one bubblewrap binds
  child_empty_file,      // read by bubblewrap as the empty git configuration
  child_first_folder,    // the folders bubblewrap binds, one after the other
};
// Every descriptor handed to the child is moved at least this high first (and the
// folders above the last of them), so that placing one never overwrites another
// before it is placed.
constexpr int kAboveChildDescriptors = 16;

// Where the reaper starts a compiled program from its descriptor: the path it is
// started by.
constexpr const char* kExecutableByDescriptor = "/proc/self/fd/3";
constexpr const char* kReaperByDescriptor = "/proc/self/fd/7";
static_assert(child_reaper_program == 7);

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool any_text_holds_nul(const ChildCommand& command) {
  if (holds_nul(command.executable.native()) || holds_nul(command.cwd.native()) || holds_nul(command.argv0))
    return true;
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

struct Pipe {
  OwnedFd read_end;
  OwnedFd write_end;
};

// A close-on-exec descriptor above the child's numbers.
Result<OwnedFd> moved_up(OwnedFd fd) {
  if (fd.get() >= kAboveChildDescriptors) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, kAboveChildDescriptors);
  if (moved < 0) return fail(system_error_text(errno));
  return OwnedFd(moved);
}

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(system_error_text(errno));
  OwnedFd read_end(fds[0]);
  OwnedFd write_end(fds[1]);
  return Pipe{TRY(moved_up(std::move(read_end))), TRY(moved_up(std::move(write_end)))};
}

// An output pipe: its reading side never blocks the wait for the other stream or
// the exit.
Result<Pipe> make_output_pipe() {
  Pipe pipe = TRY(make_pipe());
  ::fcntl(pipe.read_end.get(), F_SETFL, ::fcntl(pipe.read_end.get(), F_GETFL) | O_NONBLOCK);
  return pipe;
}

// The pipes of one run, this process's ends and the child's.
struct RunPipes {
  Pipe out;
  Pipe err;
  Pipe control;
  Pipe report;
  Pipe sandbox_errors;
};

// The child's descriptors in their places; a process group of its own, no blocked
// signals and every signal at its default (this process ignores SIGPIPE, which
// would otherwise carry over).
int prepare(SpawnSetup& setup, const RunPipes& pipes, int reaper_fd, int program_fd, const SandboxCommand* sandbox) {
  const bool confined = sandbox != nullptr;
  posix_spawn_file_actions_t* actions = &setup.actions;
  if (int error = posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) return error;
  if (int error = posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0)) return error;
  if (confined) {
    if (int error = posix_spawn_file_actions_adddup2(actions, pipes.sandbox_errors.write_end.get(), child_sandbox_errors))
      return error;
  } else if (int error = posix_spawn_file_actions_addopen(actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0)) {
    return error;
  }
  const std::pair<int, int> placed[] = {
      {pipes.control.read_end.get(), child_control}, {pipes.report.write_end.get(), child_report},
      {pipes.out.write_end.get(), child_stdout},     {pipes.err.write_end.get(), child_stderr},
      {reaper_fd, child_reaper_program},             {program_fd, child_program_file},
  };
  for (const auto& [fd, place] : placed) {
    if (fd < 0) continue;
    if (int error = posix_spawn_file_actions_adddup2(actions, fd, place)) return error;
  }
  int first_unused = child_first_folder;
  if (confined) {
    if (int error = posix_spawn_file_actions_addopen(actions, child_empty_file, "/dev/null", O_RDONLY, 0)) return error;
    for (const HandedFolder& folder : sandbox->folders)
      if (int error = posix_spawn_file_actions_adddup2(actions, folder.fd.get(), first_unused++)) return error;
  }
  if (int error = posix_spawn_file_actions_addclosefrom_np(actions, first_unused)) return error;
  return set_run_spawn_attributes(&setup.attributes);
}

// The sandbox of a confined run, its folders moved above the child's numbers.
Result<SandboxCommand> prepare_sandbox(const ChildCommand& command) {
  const bool by_path = command.executable_fd < 0;
  SandboxStart start{*command.confinement, command.cwd};
  start.empty_file_number = child_empty_file;
  start.program_file_number = child_program_file;
  start.first_folder_number = child_first_folder;
  if (by_path) start.program = command.executable;
  start.program_file = command.program_file_fd;
  SandboxCommand sandbox = TRY(sandbox_command(start));
  const int above = std::max(kAboveChildDescriptors, child_first_folder + static_cast<int>(sandbox.folders.size()));
  for (HandedFolder& folder : sandbox.folders) {
    if (folder.fd.get() >= above) continue;
    OwnedFd moved(::fcntl(folder.fd.get(), F_DUPFD_CLOEXEC, above));
    if (!moved.valid()) return fail(system_error_text(errno));
    folder.fd = std::move(moved);
  }
  if (sandbox.program_file.valid()) sandbox.program_file = TRY(moved_up(std::move(sandbox.program_file)));
  return sandbox;
}

// The reaper's command line (reaper_protocol.h), after the sandbox's when confined.
std::vector<std::string> child_arguments(const ChildCommand& command, const ReaperProgram& reaper,
                                         SandboxCommand* sandbox) {
  std::vector<std::string> argv;
  if (sandbox) {
    argv.push_back(command.confinement->sandbox_program.native());
    argv.insert(argv.end(), std::make_move_iterator(sandbox->arguments.begin()),
                std::make_move_iterator(sandbox->arguments.end()));
    argv.emplace_back("--");
    argv.emplace_back(kReaperByDescriptor);
  } else {
    argv.push_back(reaper.path.native());
  }
  for (const int fd : {int{child_control}, int{child_report}, int{child_stdout}, int{child_stderr}})
    argv.push_back(std::to_string(fd));
  argv.push_back(command.executable_fd >= 0 ? std::to_string(child_program_file) : "-1");
  argv.emplace_back(command.confinement ? kReaperScoped : kReaperUnscoped);
  argv.push_back(command.cwd.native());
  // A compiled program starts from the descriptor of the file that was checked.
  argv.emplace_back(command.executable_fd >= 0 ? kExecutableByDescriptor : command.executable.c_str());
  argv.push_back(command.argv0.empty() ? command.executable.native() : command.argv0);
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  return argv;
}

// The program's environment; a sandboxed one's temporary folder is the sandbox's
// private /tmp (the default of a program given none).
std::vector<std::string> child_environment(const ChildCommand& command) {
  std::vector<std::string> envp;
  envp.reserve(command.environment.size() + 1);
  for (const auto& [name, value] : command.environment) {
    envp.push_back(name + "=" + (command.confinement && name == "TMPDIR" ? "/tmp" : value));
  }
  return envp;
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

// The first line bubblewrap wrote before it ended (all writers have gone).
std::string first_line_of(int fd) {
  std::string text;
  char chunk[512];
  for (;;) {
    const ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    text.append(chunk, static_cast<std::size_t>(count));
    if (text.find('\n') != std::string::npos || text.size() > 4096) break;
  }
  text = text.substr(0, text.find('\n'));
  return text.empty() ? "the sandbox ended before its program started" : text;
}

// Why a sandbox did not start: a folder that moved while bubblewrap bound it (which
// it then refuses to bind) is the working folder's or the scope's failure; anything
// else leaves the machine unable to confine programs.
std::string sandbox_failure(const SandboxCommand& sandbox, const std::filesystem::path& cwd, const std::string& line) {
  if (std::optional<std::string> moved = moved_folder_refusal(sandbox.folders, cwd)) return *moved;
  if (line.find("Race condition binding dirfd") != std::string::npos)
    return held_folder_refusal(cwd, cwd, std::error_code(ESTALE, std::system_category()));
  return std::string(kUnconfinableRefusal) + line;
}

}  // namespace

bool is_sandbox_refusal(std::string_view error) {
  return error.starts_with(kUnconfinableRefusal) || error.starts_with(kHeldFolderRefusalCodes[0]) ||
         error.starts_with(kHeldFolderRefusalCodes[1]);
}

Result<RunningChild> RunningChild::start(const ChildCommand& command) {
  if (any_text_holds_nul(command)) return fail(system_error_text(EINVAL));
  const ReaperProgram reaper = TRY(reaper_program());
  const bool confined = command.confinement.has_value();
  std::optional<SandboxCommand> sandbox;
  if (confined) sandbox = TRY(prepare_sandbox(command));
  RunPipes pipes{TRY(make_output_pipe()), TRY(make_output_pipe()), TRY(make_pipe()), TRY(make_pipe()), {}};
  if (confined) pipes.sandbox_errors = TRY(make_pipe());
  // A borrowed descriptor is placed from a copy above the child's numbers.
  OwnedFd program_file;
  if (command.executable_fd >= 0) {
    program_file = OwnedFd(::fcntl(command.executable_fd, F_DUPFD_CLOEXEC, kAboveChildDescriptors));
    if (!program_file.valid()) return fail(system_error_text(errno));
  } else if (sandbox && sandbox->program_file.valid()) {
    program_file = std::move(sandbox->program_file);
  }
  SpawnSetup setup;
  if (int error = prepare(setup, pipes, confined ? reaper.fd : -1, program_file.get(), sandbox ? &*sandbox : nullptr)) {
    return fail(system_error_text(error));
  }
  std::vector<std::string> argv = child_arguments(command, reaper, sandbox ? &*sandbox : nullptr);
  std::vector<std::string> envp = child_environment(command);
  std::vector<char*> argv_pointers = pointers_to(argv);
  std::vector<char*> envp_pointers = pointers_to(envp);
  pid_t child = -1;
  const int error =
      ::posix_spawn(&child, argv.front().c_str(), &setup.actions, &setup.attributes, argv_pointers.data(),
                    envp_pointers.data());
  if (error != 0) {
    if (confined && error == ENOENT) {
      return fail(std::string(kUnconfinableRefusal) + "bubblewrap (" +
                  path_display_text(command.confinement->sandbox_program) + ") is not installed");
    }
    if (confined) return fail(std::string(kUnconfinableRefusal) + system_error_text(error));
    return fail(system_error_text(error));
  }
  // Only the child and the program hold these ends now: the streams end when the
  // program (and what it started) closes them.
  pipes.out.write_end.reset();
  pipes.err.write_end.reset();
  pipes.control.read_end.reset();
  pipes.report.write_end.reset();
  pipes.sandbox_errors.write_end.reset();
  program_file.reset();
  // bubblewrap holds the folders; it closes each once it is bound.
  if (sandbox) {
    for (HandedFolder& folder : sandbox->folders) folder.fd.reset();
  }
  const std::optional<ReaperReport> started = read_report(pipes.report.read_end.get());
  if (!started || started->kind != ReaperReport::started) {
    pipes.control.write_end.reset();
    wait_for_exit_of(child);
    if (started && started->kind == ReaperReport::not_started) return fail(system_error_text(started->value));
    if (confined) return fail(sandbox_failure(*sandbox, command.cwd, first_line_of(pipes.sandbox_errors.read_end.get())));
    return fail(system_error_text(EIO));
  }
  return RunningChild(child, confined, std::move(pipes.out.read_end), std::move(pipes.err.read_end),
                      std::move(pipes.report.read_end), std::move(pipes.control.write_end));
}

RunningChild::RunningChild(pid_t child_pid, bool confined, OwnedFd stdout_fd, OwnedFd stderr_fd, OwnedFd report_fd,
                           OwnedFd control_fd)
    : child_pid_(child_pid),
      confined_(confined),
      ended_(false),
      stdout_fd_(std::move(stdout_fd)),
      stderr_fd_(std::move(stderr_fd)),
      report_fd_(std::move(report_fd)),
      control_fd_(std::move(control_fd)) {}

RunningChild::RunningChild(RunningChild&& other) noexcept
    : child_pid_(other.child_pid_),
      confined_(other.confined_),
      ended_(std::exchange(other.ended_, true)),
      stdout_fd_(std::move(other.stdout_fd_)),
      stderr_fd_(std::move(other.stderr_fd_)),
      report_fd_(std::move(other.report_fd_)),
      control_fd_(std::move(other.control_fd_)) {}

RunningChild::~RunningChild() { end_run(); }

void RunningChild::end_run() {
  if (ended_) return;
  // The end of the control pipe: the reaper kills and reaps every process of the
  // run, then exits (and with it, a sandbox's PID namespace).
  control_fd_.reset();
  wait_for_exit_of(child_pid_);
  ended_ = true;
}

Result<ExitStatus> RunningChild::read_exit_report() {
  const std::optional<ReaperReport> report = read_report(report_fd_.get());
  // A reaper that went without reporting (killed from outside) can no longer wait.
  if (!report || report->kind != ReaperReport::exited) {
    return fail(confined_ ? std::string(kSandboxEndedWithoutStatus) : system_error_text(ECHILD));
  }
  if (report->how == CLD_EXITED) return ExitStatus{report->value, std::nullopt};
  return ExitStatus{std::nullopt, report->value};
}

}  // namespace tessarune
