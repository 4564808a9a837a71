#pragma once
// sed's own language runs programs too: the "e" command runs a shell command, and
// the "e" flag of "s" runs the pattern space as one. A script is read command by
// command (addresses, regular expressions, replacements, texts and file names set
// apart), so that an "e" inside a pattern or a text is not taken for the command;
// a script that cannot be read to its end is not judged safe. The files a script
// reads and writes (r, R, w, W and the w flag of "s") are paths like any argument.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"

namespace tessarune {

// True when the script holds the "e" command or an "s" command with the "e" flag,
// or cannot be read as a GNU sed script.
bool sed_script_runs_commands(std::string_view script);

// The names of the files the script reads or writes (its standard streams aside),
// for a script that does not run commands.
std::vector<std::string> sed_script_files(std::string_view script);

// The script given on the command line: the -e scripts joined, else the first
// operand; none with a script file.
Result<std::optional<std::string>> sed_script_of(const std::vector<std::string>& args);

// The arguments of sed: the scripts of -e/--expression, else the first operand, are
// judged as above (a script file given with -f is a script like any other). Fails
// with the inline-code text, or the forbidden-flag text naming an option sed does
// not know.
Result<void> check_sed_arguments(const std::vector<std::string>& args);

}  // namespace tessarune
