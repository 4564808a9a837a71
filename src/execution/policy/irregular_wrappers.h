#pragma once
// Wrappers whose arguments no option table reads: capsh (its options are all
// "--name[=value]", and "--" starts its shell), valgrind (its options come before the
// program, each a single argument), runuser (a program after -u, else su's form: a
// shell for a user), and the tools with too many options to read, whose operands are
// each judged as a program they may start: perf (record, stat, trace, ...),
// gpg-agent (--daemon and a program) and start-stop-daemon (--exec, --startas).

#include <string_view>
#include <vector>

#include "execution/policy/started_program.h"
#include "records/result.h"

namespace tessarune {

bool is_irregular_wrapper(std::string_view rules);

// As started_programs (started_program.h), for these wrappers.
Result<std::vector<StartedProgram>> irregular_wrapper_programs(std::string_view rules,
                                                               const std::vector<std::string>& args);

}  // namespace tessarune
