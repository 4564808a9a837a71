#pragma once
// git's options and operands that start a program, in one table, each judged as the
// program it starts: a shell text (rebase --exec, difftool --extcmd, grep
// --open-files-in-pager, the upload-pack and receive-pack programs of the
// transports, archive --exec, filter-branch's filters, send-email's commands,
// instaweb's server, submodule foreach) as "sh -c" of it, and so refused; a program
// (bisect run's, daemon's access hook) as that program with its arguments. A push
// that would push the submodules too is refused: each submodule's push starts the
// other side's receive-pack in git's own form, not the app's.

#include <string>
#include <vector>

#include "execution/policy/started_program.h"
#include "records/result.h"

namespace tessarune {

// The programs the arguments of git name for it to start.
std::vector<StartedProgram> git_started_programs(const std::vector<std::string>& args);

// Fails with the forbidden-flag text for "push --recurse-submodules=on-demand" or "=only".
Result<void> check_git_command_options(const std::vector<std::string>& args);

// Whether the run is a push or a send-pack, which start the other repository's
// receive-pack (for a repository on this machine, inside the run).
bool git_starts_receiving_side(const std::vector<std::string>& args);

// The arguments of a push or a send-pack with the app's own receiving side
// (git_receive_pack_program) right after the subcommand, where the agent's own is
// refused; any other run's unchanged.
std::vector<std::string> git_arguments_with_own_receive_pack(std::vector<std::string> args);

}  // namespace tessarune
