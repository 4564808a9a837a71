#pragma once
// The configuration as git itself reads it for a run: git lists every entry with the
// file it came from, includes followed as git follows them. Each entry from a file
// must come from a file that was checked, and pass the plain allow-list again, so
// that no difference between git's reading and the check's lets an entry through.

#include "execution/git/git_plain_config_files.h"
#include "execution/runner/process_runner.h"
#include "records/result.h"

namespace tessarune {

// `git`: the program, working folder and environment of the listing (its arguments
// are set here). Entries of the command scope (the run's own fixed settings) are
// passed over.
Result<void> check_git_config_listing(ChildCommand git, const CheckedGitConfig& checked,
                                      const GitConfigPlaces& places);

}  // namespace tessarune
