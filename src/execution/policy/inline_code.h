#pragma once
// Inline code handed to a script interpreter on its command line, in every
// spelling the interpreter accepts: the flag alone ("-c"), the code glued to it
// ("-cprint(1)"), the flag inside a cluster of short flags ("-Ic", "-ne"), the
// long forms with "=" ("--eval=..."), and the flags and subcommands other than
// -c and -e that run code ("node -p", "perl -E", "php -r", "deno eval"), perl's
// -d: with code in place of a module, and python's standard modules that run code
// from their command line (-m timeit, -m code, -m pdb -c, ...).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "execution/policy/program_key.h"

namespace tessarune {

enum class Interpreter : std::uint8_t { python, node, ruby, perl, php, deno, bun, lua, tcl };

// The interpreter a program name stands for: the key is one of python, python3,
// python3.10 to python3.13, node, ruby, perl, php, deno, bun, lua, luajit, tclsh,
// wish, or one of them followed by "." and anything ("python.exe"); or its rules
// name is one of them.
std::optional<Interpreter> interpreter_of(const ProgramName& name);

// True when `args` hand `interpreter` code to run.
bool passes_inline_code(Interpreter interpreter, const std::vector<std::string>& args);

}  // namespace tessarune
