#pragma once
// awk's own language runs programs too: system(), a pipe to or from a command
// ("print | \"cmd\"", "\"cmd\" | getline", gawk's "|&"), and gawk's "@" (loading
// an extension, indirect calls). awk used as a filter ('{print $1}', '$3 > 100',
// '/a|b/') does none of that. The program text is read as tokens (strings, regular
// expressions and comments set apart), so that a "|" inside a pattern is not a
// pipe; a text that cannot be read to its end is not judged safe. The files a
// program opens ("getline line < \"f\"", "print > \"f\"", ">> \"f\"") are paths like
// any argument when their names are written out as strings; a name the program
// computes cannot be judged.

#include <string_view>
#include <vector>
#include <string>

#include "records/result.h"

namespace tessarune {

// True when the program text calls system(), pipes to or from a command, uses "@",
// opens a file by a name it computes, or cannot be read as awk tokens.
bool awk_program_runs_commands(std::string_view program);

// The names of the files the program text opens (the standard streams aside), for a
// text that does not run commands.
std::vector<std::string> awk_program_files(std::string_view program);

// The program texts given on the command line (none with a program file).
Result<std::vector<std::string>> awk_program_texts(const std::vector<std::string>& args);

// The arguments of awk (any implementation: mawk, gawk, ...): each program text given
// on the command line (the first operand, -e/--source, gawk's -W source=) is judged
// as above; loading an extension (-l, --load) is refused; program files (-f, -E,
// --file, --exec, --include, mawk's -W exec) are scripts like any other. Fails with
// the inline-code text, or the forbidden-flag text naming an option awk does not know.
Result<void> check_awk_arguments(const std::vector<std::string>& args);

}  // namespace tessarune
