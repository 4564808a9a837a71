#pragma once
// The drivers a repository's configuration defines by name: filters, whose clean and
// smudge commands git runs on the files themselves (git status and git diff among
// the runs that do), and diff drivers, whose external diff and text conversion
// commands git runs to show a change. Git has no one setting that switches them
// off, only one per name: so the names are read from git itself, as the run's git
// sees its configuration (with every included file), and each gets command-scope
// settings that leave it no command.

#include <string_view>
#include <vector>

#include "execution/git/git_environment.h"
#include "execution/runner/process_runner.h"
#include "records/result.h"

namespace tessarune {

// The settings for the drivers named in `listing`, the output of
// "git config -z --get-regexp" (entries "<key>\n<value>" or "<key>", each ended by
// NUL); every other entry is passed over.
std::vector<GitConfigSetting> git_driver_settings_from_listing(std::string_view listing);

// Asks the run's git (`git`: its program, working folder and git environment; its
// arguments are set here) for the driver entries of its configuration. A git that
// answers with an error gives no settings (its configuration is as unreadable to the
// run, which stops before any driver); a git that cannot start or does not end, or a
// listing that does not fit in the output cap, fails with a SECURITY_BLOCKED text.
Result<std::vector<GitConfigSetting>> read_git_driver_settings(ChildCommand git);

}  // namespace tessarune
