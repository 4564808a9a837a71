#pragma once
// Keeping secrets that this process holds away from the other processes of the
// user: a variable taken out of the environment leaves no copy in the environment
// block, which /proc/<pid>/environ shows (unsetenv alone only drops the pointer to
// it), and an undumpable process's memory and environment cannot be read through
// /proc or ptrace by them.

#include <optional>
#include <string>

namespace tessarune {

// The variable's value (none when it is not set); afterwards it is no longer in the
// environment and its bytes in the environment block are overwritten. Changes the
// environment: call before any other thread runs.
std::optional<std::string> take_environment_variable(const char* name);

// No core dump, and no reading of this process's memory by other processes of the
// user (the programs it starts are dumpable again).
void make_process_undumpable();

}  // namespace tessarune
