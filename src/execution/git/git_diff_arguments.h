#pragma once
// The arguments a git run starts with. The subcommands that show differences of file
// contents run a repository's external diff driver or text conversion program
// unless told not to (git diff even runs diff.external); their runs get
// "--no-ext-diff" and "--no-textconv" right after the subcommand, so that they show
// git's own diff. The command-scope settings of the run empty those programs as
// well (git_driver_settings.h), so an agent's own "--ext-diff" or "--textconv" later
// on the line makes git fail, never run them.

#include <string>
#include <vector>

namespace tessarune {

// `args` after the program, the subcommand first (after git's own options).
std::vector<std::string> git_arguments_without_diff_programs(const std::vector<std::string>& args);

}  // namespace tessarune
