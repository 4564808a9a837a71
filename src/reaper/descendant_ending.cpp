#include "reaper/descendant_ending.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace tessarune {
namespace {

// The processes one pass over /proc found below this one. What a pass cannot hold
// is killed by a later pass, once its parent has died and it has come here.
constexpr std::size_t kDescendantsPerPass = 4096;

struct DescendantsFound {
  pid_t pids[kDescendantsPerPass];
  std::size_t count = 0;

  bool contains(pid_t pid) const {
    for (std::size_t i = 0; i < count; ++i)
      if (pids[i] == pid) return true;
    return false;
  }
  void add(pid_t pid) {
    if (count < kDescendantsPerPass) pids[count++] = pid;
  }
};

// A name of /proc made of digits only: a process id.
bool process_id_of(const char* name, pid_t& pid) {
  if (*name == '\0') return false;
  long value = 0;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9' || value > 100000000) return false;
    value = value * 10 + (*name - '0');
  }
  pid = static_cast<pid_t>(value);
  return true;
}

// "<pid>/stat", relative to /proc.
void write_stat_path(pid_t pid, char (&path)[32]) {
  char digits[16];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + pid % 10);
    pid /= 10;
  } while (pid > 0 && count < 15);
  int at = 0;
  while (count > 0) path[at++] = digits[--count];
  for (const char* rest = "/stat"; *rest != '\0'; ++rest) path[at++] = *rest;
  path[at] = '\0';
}

// The process's parent as /proc shows it now; -1 once the process has gone.
pid_t parent_of(int proc, pid_t pid) {
  char path[32];
  write_stat_path(pid, path);
  const int fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[512];
  ssize_t size = 0;
  do {
    size = ::read(fd, text, sizeof text);
  } while (size < 0 && errno == EINTR);
  ::close(fd);
  // "<pid> (<name>) <state> <parent> ...": the name may hold any character, so the
  // last ")" ends it; the fields after it are numbers and letters only.
  ssize_t at = size - 1;
  while (at >= 0 && text[at] != ')') --at;
  if (at < 0) return -1;
  at += 4;  // past ") S "
  pid_t parent = 0;
  const ssize_t first_digit = at;
  for (; at < size && text[at] >= '0' && text[at] <= '9'; ++at) parent = parent * 10 + (text[at] - '0');
  return at > first_digit ? parent : -1;
}

// A process further down may be reaped by its own parent, and its id taken by an
// unrelated process, between the look at /proc and the kill: the kill goes through a
// pidfd opened first, once the process is seen below this one again.
void kill_further_down(int proc, pid_t pid, pid_t self, const DescendantsFound& found) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    if (errno == ENOSYS) ::kill(pid, SIGKILL);  // a kernel without pidfds: the small race stays
    return;
  }
  const pid_t parent = parent_of(proc, pid);
  if (parent == self || found.contains(parent)) ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
  ::close(pidfd);
}

// One pass over /proc: kills every process found below this one.
void kill_descendants_seen(pid_t self, DescendantsFound& found) {
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return;
  alignas(dirent64) char entries[8192];
  for (;;) {
    const long size = ::syscall(SYS_getdents64, proc, entries, sizeof entries);
    if (size <= 0) break;
    for (long offset = 0; offset < size;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + offset);
      offset += entry->d_reclen;
      pid_t pid = 0;
      if (!process_id_of(entry->d_name, pid) || pid == self) continue;
      const pid_t parent = parent_of(proc, pid);
      if (parent == self) {
        // A child's id stays its own until this process reaps it.
        ::kill(pid, SIGKILL);
        found.add(pid);
      } else if (parent > 0 && found.contains(parent)) {
        kill_further_down(proc, pid, self, found);
        found.add(pid);
      }
    }
  }
  ::close(proc);
}

}  // namespace

void end_every_descendant() {
  const pid_t self = ::getpid();
  DescendantsFound found;
  for (;;) {
    found.count = 0;
    kill_descendants_seen(self, found);
    // Wait for a child to end (a killed one, or one that came here when its parent
    // died), then take every other that has ended; with no child left, no
    // descendant is left either.
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    do {
      info.si_pid = 0;
    } while (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG) == 0 && info.si_pid != 0);
  }
}

}  // namespace tessarune
