#pragma once
// The reaper of one run: a child of the application, made by fork() for the run,
// that starts the program as its own child and is the subreaper
// (PR_SET_CHILD_SUBREAPER) of everything the run starts. A process that leaves the
// program's process group or session, or whose parent exits, stays below the reaper
// instead of escaping to init, and belongs to this run alone: the reaper never
// touches another run's processes or the application's other children.
//
// It tells the application when the program itself has exited, and ends every
// process of the run once the application's end of its control pipe closes: when
// the run ends, whichever way it ends, and when the application exits or dies.

#include <spawn.h>

#include <cstdint>

namespace tessarune {

// What the reaper tells the application: fixed-size records on the report pipe,
// each written whole (far below the size a pipe writes at once).
struct ReaperReport {
  enum Kind : std::int32_t { started = 1, not_started = 2, exited = 3 };
  std::int32_t kind = 0;
  // started: the program's process id; not_started: the error number of the start;
  // exited: the exit status, or the number of the signal that ended it.
  std::int32_t value = 0;
  // exited: CLD_EXITED for an exit status, otherwise how the signal ended it.
  std::int32_t how = 0;
};

// The program's start, all prepared before fork(): the reaper allocates nothing.
struct ProgramLaunch {
  const char* path;
  char* const* argv;
  char* const* envp;
  const posix_spawn_file_actions_t* actions;
  const posix_spawnattr_t* attributes;
};

// The reaper's descriptors, numbered as fork() left them.
struct ReaperChannels {
  int control;         // read end; its end of stream means "end the run now"
  int report;          // write end
  int program_stdout;  // the write ends the program gets as its output streams
  int program_stderr;
  int program_file;  // the checked program file the program is started from, or -1
};

// The reaper's whole life, in the child of fork(): only system calls, no allocation
// and no lock, as the application may have other threads. Never returns.
[[noreturn]] void run_reaper(const ReaperChannels& channels, const ProgramLaunch& launch);

}  // namespace tessarune
