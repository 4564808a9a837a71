#pragma once
// The reaper program of every run (tessarune-run-reaper), found once beside the
// running executable and kept open: a sandbox starts it from its descriptor, so
// the folder it lies in need not be inside the sandbox.

#include <filesystem>

#include "records/result.h"

namespace tessarune {

struct ReaperProgram {
  std::filesystem::path path;
  int fd = -1;  // close-on-exec, open while the application runs
};

// The program, or the system error of opening it ("<path>: <message> (os error <n>)").
Result<ReaperProgram> reaper_program();

}  // namespace tessarune
