#pragma once
// make's arguments that run code: --eval and -E, and the variables set on its
// command line, which make expands and its recipes hand to the shell. A variable
// that names the program of a built-in rule's recipe (CC, LD, SHELL, LINK.o, ...)
// starts that program: its value's first word is judged as one.

#include <string>
#include <vector>

#include "execution/policy/started_program.h"
#include "records/result.h"

namespace tessarune {

// Fails with the inline-code text, or the forbidden-flag text naming an option make
// does not know.
Result<void> check_make_arguments(const std::vector<std::string>& args);

// The programs named by the values of those variables, each with the value's other
// words as its arguments; not certain programs ("CC=clang" may name one not installed).
Result<std::vector<StartedProgram>> make_program_variables(const std::vector<std::string>& args);

}  // namespace tessarune
