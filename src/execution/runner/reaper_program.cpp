#include "execution/runner/reaper_program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/canonical_path.h"
#include "reaper/reaper_protocol.h"

namespace tessarune {
namespace {

// Above every descriptor number a child is given at its start, so that arranging
// those never overwrites this one.
constexpr int kLowestKeptDescriptor = 16;

Result<ReaperProgram> open_reaper_program() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(os_error_text(error));
  ReaperProgram program;
  program.path = self.parent_path() / kReaperProgramName;
  const int fd = ::open(program.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(path_display_text(program.path) + ": " + os_error_text(std::error_code(errno, std::system_category())));
  program.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, kLowestKeptDescriptor);
  ::close(fd);
  if (program.fd < 0) return fail(os_error_text(std::error_code(errno, std::system_category())));
  return program;
}

}  // namespace

Result<ReaperProgram> reaper_program() {
  // Found once: the executable does not move while it runs.
  static const Result<ReaperProgram> program = open_reaper_program();
  return program;
}

}  // namespace tessarune
