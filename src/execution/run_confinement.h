#pragma once
// The sandbox of a program the agent asked to run, from the call's trust scope:
// under scope workspace its workspace root writable, under allowed_roots (and
// outside any workspace) every Allowed Root, under device the whole file system
// (with the Allowed Roots shown again over the sandbox's private /tmp); and
// whatever the scope, the places the agent never reaches emptied.

#include <string>
#include <vector>

#include "execution/confinement.h"

namespace tessarune {

// `allowed_roots`: the effective Allowed Roots of the call, as configured.
Confinement confinement_for_call(const std::vector<std::string>& allowed_roots);

}  // namespace tessarune
