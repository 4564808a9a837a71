#pragma once
// The argument policy of a run, for every program: no inline code for a script
// interpreter, no directory or file named by a flag or an argument outside the
// Allowed Roots, and no argument that mentions a sensitive place.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "execution/policy/program_key.h"
#include "records/result.h"

namespace tessarune {

// `cwd` is the canonical working directory, `allowed_roots` the call's effective
// roots (canonicalised here on every call). `resolved`, when known, is the file
// the program resolved to: its name and the programs it is by content are judged
// with the program text's. Code in the arguments fails with the inline-code text
// (interpreters, and the programs with a code language of their own: awk, sed,
// tar, make, sqlite3, git config, ssh, gdb, the vi family, zip, ed, tmux, at),
// find's -exec with the forbidden-flag text. The files that such code opens by a
// name written out in it (awk, sed, sqlite3) are path arguments, and the files git
// writes to by its options are write targets (git_write_targets.h).
Result<void> check_interpreter_policy(std::string_view program, const std::vector<std::string>& args,
                                      const std::filesystem::path& cwd, const std::vector<std::string>& allowed_roots,
                                      const std::optional<ProgramFile>& resolved = std::nullopt);

}  // namespace tessarune
