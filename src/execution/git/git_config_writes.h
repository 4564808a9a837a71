#pragma once
// `git config` writing a key that can start a program (an alias "!cmd", a core
// program key, a diff or merge driver, a filter, a credential helper, gpg.program,
// an include of another file, ...): the next git run would start it. A write is
// judged by the allow-list that the configuration check of the git runs without a
// token uses: any key it refuses (an include among them) is refused here. Reading, unsetting and removing keys
// stay allowed; opening the configuration in an editor and renaming a section (which
// could move keys under a program key's name) are refused. The keys clone's --config
// writes into the new repository are judged the same way, and a template folder
// (whose config and hooks clone and init copy in) is refused in every spelling.

#include <string>
#include <vector>

#include "records/result.h"

namespace tessarune {

// The arguments of git. Fails with the inline-code text, or the forbidden-flag text
// of a template folder.
Result<void> check_git_config_writes(const std::vector<std::string>& args);

}  // namespace tessarune
