#pragma once
// Wrappers: programs that start the program named in their arguments (timeout 5 git
// status, nice make, flock f npm test, ...). A wrapper is judged as the program it
// starts, so each wrapper's options are read as it reads them to find that
// program. A form that runs a shell command (flock -c, watch without -x) is code in
// the arguments; an option the wrapper does not know cannot be judged. The wrappers
// whose forms the rules cannot follow are forbidden outright (program_key.h).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"

namespace tessarune {

// Whether programs of this rules name start the program named in their arguments.
bool is_wrapper(std::string_view rules);

// For a wrapper: the index in `args` of the argument that names the program it
// starts (the arguments after it are that program's), or none when it is used in a
// form that starts nothing (nice alone, taskset -p, ionice -p, --help). Fails with
// the inline-code text for a shell command, or the forbidden-flag text naming an
// option the wrapper does not know.
Result<std::optional<std::size_t>> started_program_index(std::string_view rules, const std::vector<std::string>& args);

}  // namespace tessarune
