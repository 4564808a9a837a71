// tessarune-run-reaper: the reaper of one run (run_reaper.h), started with its
// channels and the program's start on its command line (reaper_protocol.h). A
// command line it cannot read ends it at once, without a report: the application
// then knows the run never started.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "reaper/reaper_protocol.h"
#include "reaper/run_reaper.h"

namespace {

constexpr int kUnreadableCommandLine = 127;

// A descriptor number, or -1 for "none"; false when the text is neither.
bool read_descriptor(const char* text, int& fd) {
  if (std::strcmp(text, "-1") == 0) {
    fd = -1;
    return true;
  }
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 1 << 20) return false;
  fd = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessarune;
  if (argc <= reaper_program_argv) return kUnreadableCommandLine;
  ReaperChannels channels{};
  const bool read = read_descriptor(argv[reaper_control], channels.control) &&
                    read_descriptor(argv[reaper_report], channels.report) &&
                    read_descriptor(argv[reaper_stdout], channels.program_stdout) &&
                    read_descriptor(argv[reaper_stderr], channels.program_stderr) &&
                    read_descriptor(argv[reaper_program_file], channels.program_file);
  const bool scoped = std::strcmp(argv[reaper_scope], kReaperScoped) == 0;
  if (!read || (!scoped && std::strcmp(argv[reaper_scope], kReaperUnscoped) != 0) || channels.control < 0 ||
      channels.report < 0 || channels.program_stdout < 0 || channels.program_stderr < 0) {
    return kUnreadableCommandLine;
  }
  // bubblewrap sets PWD, which the program's environment never holds.
  if (scoped) ::unsetenv("PWD");
  const ProgramLaunch launch{argv[reaper_cwd], argv[reaper_path], argv + reaper_program_argv, environ, scoped};
  run_reaper(channels, launch);
}
