#pragma once
// What the application and the reaper of a run (run_reaper.h) tell each other:
// the reaper's command line, and its fixed-size reports on the report pipe.

#include <cstdint>

namespace tessarune {

// The reaper's program file, found beside the running executable.
inline constexpr const char* kReaperProgramName = "tessarune-run-reaper";

// The reaper's arguments after its own name, in this order: the descriptor numbers
// of the control pipe, the report pipe, the program's standard output and error,
// the checked program file (or -1); then "scoped" or "unscoped", the program's
// working folder, the path it is started by, and its whole argv. The program's
// environment is the reaper's own.
enum ReaperArgument : int {
  reaper_control = 1,
  reaper_report,
  reaper_stdout,
  reaper_stderr,
  reaper_program_file,
  reaper_scope,
  reaper_cwd,
  reaper_path,
  reaper_program_argv,  // the first of the program's argv
};
inline constexpr const char* kReaperScoped = "scoped";
inline constexpr const char* kReaperUnscoped = "unscoped";

// Each report is written whole (far below the size a pipe writes at once).
struct ReaperReport {
  enum Kind : std::int32_t { started = 1, not_started = 2, exited = 3 };
  std::int32_t kind = 0;
  // started: the program's process id (as the reaper sees it); not_started: the
  // error number of the start; exited: the exit status, or the number of the signal
  // that ended it.
  std::int32_t value = 0;
  // exited: CLD_EXITED for an exit status, otherwise how the signal ended it.
  std::int32_t how = 0;
};

}  // namespace tessarune
