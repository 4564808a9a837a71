#pragma once
// The roots a tool call works against.

#include <string>
#include <vector>

namespace tessarune {

// The roots of the running call's trust scope, in order, when one is installed (for
// the fail-closed scope of a workspace whose root could not be resolved, that root
// as stored); otherwise a copy of the configured Allowed Roots.
std::vector<std::string> list_effective_roots(const std::vector<std::string>& allowed_roots);

}  // namespace tessarune
