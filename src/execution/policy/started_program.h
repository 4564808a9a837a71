#pragma once
// Wrappers: programs that start the program named in their arguments (timeout 5 git
// status, nice make, flock f npm test, setarch x86_64 make, valgrind ./a.out, ...).
// A wrapper is judged as the program it starts, so each wrapper's options are read
// as it reads them to find that program; one that starts a shell when no program is
// named (setarch, runuser, capsh --) starts that shell. A form that runs a shell
// command (flock -c, watch without -x, runuser -c) is code in the arguments; an
// option the wrapper does not know cannot be judged. The wrappers with too many
// options to read (perf record, gpg-agent --daemon, start-stop-daemon) are judged as
// each program their operands may name. make's variables that name the programs of
// its built-in rules (CC=..., SHELL=...) name programs too. The wrappers whose forms
// the rules cannot follow are forbidden outright (program_key.h).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"

namespace tessarune {

// A program that a run's program starts.
struct StartedProgram {
  std::string program;  // as the starter names it ("git", "/bin/sh")
  std::vector<std::string> args;
  // False for a text that may name a program or be data (an operand of perf record,
  // the value of make's CC): judged only when it names a program that some rule
  // looks at, and one that is not found is no refusal.
  bool certain = true;

  bool operator==(const StartedProgram&) const = default;
};

// Whether programs of this rules name start the program named in their arguments.
bool is_wrapper(std::string_view rules);

// Where a run starts: its program as written and its working folder (a compiler's
// response file is read from there).
struct StartContext {
  std::string_view program;
  std::filesystem::path cwd;
};

// The programs that a program of this rules name starts with these arguments: none
// for a program that is no wrapper (make's program variables, git's and the data
// programs' options that start programs aside: git_command_options.h,
// data_program_options.h), or for a form that starts nothing (nice alone, taskset
// -p, ionice -p, --help). Fails with the inline-code text for a shell command, or
// the forbidden-flag text naming an option the wrapper does not know.
Result<std::vector<StartedProgram>> started_programs(std::string_view rules, const std::vector<std::string>& args,
                                                     const StartContext& context = {});

}  // namespace tessarune
