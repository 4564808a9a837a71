#pragma once
// The reaper of one run: the small program tessarune-run-reaper, started by the
// application for the run (inside the run's sandbox, as the first process of its
// own PID namespace, or directly for the application's own fixed runs). It starts
// the program as its own child and is the subreaper (PR_SET_CHILD_SUBREAPER) of
// everything the run starts: a process that leaves the program's process group or
// session, or whose parent exits, stays below the reaper instead of escaping, and
// belongs to this run alone.
//
// It tells the application when the program itself has exited, and ends every
// process of the run once the application's end of its control pipe closes: when
// the run ends, whichever way it ends, and when the application exits or dies.

#include "reaper/reaper_protocol.h"

namespace tessarune {

// The reaper's descriptors, as its starter left them.
struct ReaperChannels {
  int control;         // read end; its end of stream means "end the run now"
  int report;          // write end
  int program_stdout;  // the write ends the program gets as its output streams
  int program_stderr;
  int program_file;  // the checked program file the program is started from, or -1
};

// The program's start.
struct ProgramLaunch {
  const char* cwd;
  const char* path;  // absolute, or the program file's /proc/self/fd path
  char* const* argv;
  char* const* envp;
  // Whether the run is kept from reaching abstract Unix sockets and signalling
  // processes outside it (a sandboxed run).
  bool scoped;
};

// The reaper's whole life. Never returns.
[[noreturn]] void run_reaper(const ReaperChannels& channels, const ProgramLaunch& launch);

}  // namespace tessarune
