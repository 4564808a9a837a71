#pragma once
// The sandbox of a program the agent asked to run, from the call's trust scope:
// under scope workspace its workspace root writable, under allowed_roots (and
// outside any workspace) every Allowed Root, under device the whole file system
// (with the Allowed Roots shown again over the sandbox's private /tmp); and
// whatever the scope, the places the agent never reaches and the user's runtime
// folder emptied, and the Allowed Roots and the registered workspaces' roots fixed
// where the sandbox shows them.

#include <filesystem>
#include <string>
#include <vector>

#include "execution/runner/confinement.h"
#include "harness/db_open.h"
#include "records/result.h"

namespace tessarune {

// `allowed_roots`: the effective Allowed Roots of the call, as configured. The
// roots are judged (their identity kept) here.
Confinement confinement_for_call(const std::vector<std::string>& allowed_roots);

// The folders no run may rename: the configured Allowed Roots and the roots of the
// workspaces registered in `db` (none of those when it cannot be read).
std::vector<std::filesystem::path> fixed_roots_of(const std::vector<std::string>& configured_roots,
                                                  const Result<HarnessDb>& db);

}  // namespace tessarune
