#include "reaper/run_reaper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <initializer_list>

#include "reaper/descendant_ending.h"
#include "reaper/run_scoping.h"
#include "reaper/spawn_attributes.h"

namespace tessarune {
namespace {

// Without a signalfd the reaper looks for ended children this often.
constexpr int kReaperPollMs = 10;

void close_from_to(int first, int last) {
  if (first > last) return;
  if (::syscall(SYS_close_range, first, last, 0) == 0) return;
  // A kernel without close_range: one by one, up to the descriptor limit.
  rlimit limit{};
  const int top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? static_cast<int>(limit.rlim_cur)
                                                                                        : 65536;
  for (int fd = first; fd <= last && fd < top; ++fd) ::close(fd);
}

// The reaper keeps only its channels (not its own program file, nor the sandbox's
// error stream, which must end once the run has started): its standard streams
// become /dev/null.
void keep_only(const ReaperChannels& channels) {
  // Sorted, with -1 (no program file) first, where it keeps nothing open.
  int kept[5] = {channels.control, channels.report, channels.program_stdout, channels.program_stderr,
                 channels.program_file};
  for (int i = 1; i < 5; ++i)
    for (int j = i; j > 0 && kept[j - 1] > kept[j]; --j) {
      const int moved = kept[j];
      kept[j] = kept[j - 1];
      kept[j - 1] = moved;
    }
  int next = 0;
  for (const int fd : kept) {
    if (fd < 0) continue;
    close_from_to(next, fd - 1);
    next = fd + 1;
  }
  close_from_to(next, INT_MAX);
  for (int standard = 0; standard <= 2; ++standard) {
    bool in_use = false;
    for (const int fd : kept) in_use = in_use || fd == standard;
    if (in_use) continue;
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != standard) {
      ::dup2(null, standard);
      ::close(null);
    }
  }
}

void ignore_signal(int number) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(number, &action, nullptr);
}

void send_report(int fd, ReaperReport report) {
  while (::write(fd, &report, sizeof report) < 0 && errno == EINTR) {
  }
}

// Takes every child that has ended: the program (its exit is reported), or a
// process that came to the reaper when its parent exited.
void reap_ended(const ReaperChannels& channels, pid_t program, bool& program_running) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG) != 0 || info.si_pid == 0) return;
    if (program_running && info.si_pid == program) {
      program_running = false;
      send_report(channels.report, ReaperReport{ReaperReport::exited, info.si_status, info.si_code});
    }
  }
}

// Until the application's end of the control pipe closes (or sends anything): reaps
// what ends meanwhile and reports the program's exit.
void serve_until_told_to_end(const ReaperChannels& channels, int child_ended, pid_t program) {
  bool program_running = true;
  for (;;) {
    pollfd watched[2] = {{channels.control, POLLIN, 0}, {child_ended, POLLIN, 0}};
    const nfds_t count = child_ended >= 0 ? 2 : 1;
    if (::poll(watched, count, child_ended >= 0 ? -1 : kReaperPollMs) < 0 && errno != EINTR) return;
    if (watched[0].revents != 0) return;
    if (count == 2 && watched[1].revents != 0) {
      signalfd_siginfo pending{};
      [[maybe_unused]] const ssize_t ignored = ::read(child_ended, &pending, sizeof pending);
    }
    reap_ended(channels, program, program_running);
  }
}

// The program's standard streams, its checked file as descriptor 3, its folder,
// and nothing else of the reaper; a process group of its own, no blocked signal and
// every signal at its default (spawn_attributes.h). An error number when the setup
// fails.
int prepare_program(posix_spawn_file_actions_t* actions, posix_spawnattr_t* attributes,
                    const ReaperChannels& channels, const char* cwd) {
  constexpr int kProgramFileInChild = STDERR_FILENO + 1;
  if (int error = posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) return error;
  if (int error = posix_spawn_file_actions_adddup2(actions, channels.program_stdout, STDOUT_FILENO)) return error;
  if (int error = posix_spawn_file_actions_adddup2(actions, channels.program_stderr, STDERR_FILENO)) return error;
  int first_closed = kProgramFileInChild;
  if (channels.program_file >= 0) {
    if (int error = posix_spawn_file_actions_adddup2(actions, channels.program_file, kProgramFileInChild)) return error;
    first_closed = kProgramFileInChild + 1;
  }
  if (int error = posix_spawn_file_actions_addchdir_np(actions, cwd)) return error;
  if (int error = posix_spawn_file_actions_addclosefrom_np(actions, first_closed)) return error;
  return set_run_spawn_attributes(attributes);
}

}  // namespace

void run_reaper(const ReaperChannels& channels, const ProgramLaunch& launch) {
  // A terminal's or a session's signals to the application's process group must not
  // end the reaper before it has ended the run; it ends when the control pipe does.
  for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ignore_signal(number);
  // No process of the run may look into the reaper (its descriptors, its memory).
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  keep_only(channels);
  sigset_t child_signal;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &child_signal, nullptr);
  const int child_ended = ::signalfd(-1, &child_signal, SFD_CLOEXEC);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  if (launch.scoped) scope_to_this_run();

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  pid_t program = -1;
  int error = prepare_program(&actions, &attributes, channels, launch.cwd);
  if (error == 0) error = ::posix_spawn(&program, launch.path, &actions, &attributes, launch.argv, launch.envp);
  // Only the program writes to its streams now.
  ::close(channels.program_stdout);
  ::close(channels.program_stderr);
  if (channels.program_file >= 0) ::close(channels.program_file);
  if (error != 0) {
    send_report(channels.report, ReaperReport{ReaperReport::not_started, error, 0});
    ::_exit(0);
  }
  send_report(channels.report, ReaperReport{ReaperReport::started, program, 0});
  serve_until_told_to_end(channels, child_ended, program);
  end_every_descendant();
  ::_exit(0);
}

}  // namespace tessarune
