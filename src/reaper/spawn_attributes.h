#pragma once
// The attributes every process a run starts with: a process group of its own, no
// blocked signal and every signal at its default (its starter may ignore SIGPIPE or
// block SIGCHLD, which would otherwise carry over).

#include <signal.h>
#include <spawn.h>

namespace tessarune {

// An error number when the attributes cannot be set.
inline int set_run_spawn_attributes(posix_spawnattr_t* attributes) {
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  if (int error = posix_spawnattr_setflags(attributes,
                                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) {
    return error;
  }
  if (int error = posix_spawnattr_setpgroup(attributes, 0)) return error;
  if (int error = posix_spawnattr_setsigmask(attributes, &none)) return error;
  return posix_spawnattr_setsigdefault(attributes, &all);
}

}  // namespace tessarune
