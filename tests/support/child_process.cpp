/*
 * Starts a program for a test, hands out its standard output line by line and cleans up after it.
 * The child leads a process group of its own: killing and the final reaping address that group,
 * while wait addresses the child alone. The exit status is remembered once collected, because the
 * system hands it out only once. Destruction kills a child whose status was not collected, then
 * reaps the group and closes the pipe.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace tessarune::testing {
namespace {

using Clock = std::chrono::steady_clock;

// "A=b=c" gives "A". An entry without an equals sign is returned whole, since substr takes npos as
// "to the end".
std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The pointers lead into the given strings, which must stay alive and unchanged while the array is
// in use. The null at the end marks its length for the spawn call.
std::vector<char*> c_strings(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

// Names are compared whole, so removing "HOME" leaves "HOME_X" alone. Overrides are added after
// the filtering, so a name in both lists ends up set.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides,
                                          const std::vector<std::string>& removed) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    std::string name = name_of(text);
    bool drop = false;
    for (const std::string& gone : removed) drop = drop || gone == name;
    for (const std::string& replaced : overrides) drop = drop || name_of(replaced) == name;
    if (!drop) result.push_back(std::move(text));
  }
  result.insert(result.end(), overrides.begin(), overrides.end());
  return result;
}

Result<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                         const std::vector<std::string>& environment,
                                         const std::string& stderr_path) {
  // Processes the child starts and leaves behind are reparented here, to be reaped.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  int out[2];
  // Close-on-exec keeps both pipe ends out of the started program. The copy made by dup2 does not
  // carry the flag, so its standard output stays open.
  if (pipe2(out, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's pid, which is why -pid_ addresses the group
  // elsewhere.
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<char*> args = c_strings(argv);
  std::vector<char*> env = c_strings(environment);
  pid_t pid = -1;
  // The result is an error number, not -1 with errno. argv needs at least one entry, as args[0]
  // names the program.
  int code = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // While this process held the write end, read_line could never see the output end.
  close(out[1]);
  if (code != 0) {
    close(out[0]);
    return fail("cannot start " + argv[0] + ": " + std::strerror(code));
  }
  return ChildProcess(pid, out[0]);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      stdout_fd_(other.stdout_fd_),
      buffered_(std::move(other.buffered_)),
      output_ended_(other.output_ended_),
      status_(other.status_) {
  // The emptied object's destructor then neither kills the child nor closes the pipe that now
  // belong to the new one.
  other.pid_ = -1;
  other.stdout_fd_ = -1;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    if (!status_) kill_group();
    // Comes before end_group, which would reap the child too but throw its status away.
    wait(std::chrono::seconds(10));
    end_group(std::chrono::seconds(5));
  }
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

// The timeout is how long the group may take to end by itself, not a limit on the call: after the
// kill the loop goes on until nothing is left to reap.
void ChildProcess::end_group(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  bool killed = false;
  while (true) {
    pid_t reaped = waitpid(-pid_, nullptr, WNOHANG);
    if (reaped > 0) continue;
    if (reaped < 0) return;  // no process of the group is left
    if (!killed && Clock::now() >= deadline) {
      kill_group();
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    // Lines already received come first, even after the deadline or the end of output. A chunk
    // "a\nb\n" serves two calls with one read.
    if (auto end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    if (output_ended_) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd ready{stdout_fd_, POLLIN, 0};
    // A timeout and an interrupted poll both go round again, where the deadline decides.
    if (poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[4096];
    ssize_t count = read(stdout_fd_, chunk, sizeof chunk);
    if (count <= 0) {
      if (count < 0 && errno == EINTR) continue;
      output_ended_ = true;
    } else {
      buffered_.append(chunk, static_cast<std::size_t>(count));
    }
  }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = Clock::now() + timeout;
  while (true) {
    int raw = 0;
    pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      // Follows the shell's convention: exit code 3 gives 3, and death by SIGKILL gives 128 + 9 =
      // 137.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return status_;
    }
    if (done < 0 || Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ChildProcess::kill_group() {
  // The guard matters: with pid_ at -1 the negated value would be 1, the pid of the init process.
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

}  // namespace tessarune::testing
