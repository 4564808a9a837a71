#pragma once
// Programs that read data but take options that start a program, each option in a
// table and judged as the program it starts: sort's --compress-program (the
// compressor), split's --filter (a shell text: "sh -c", refused), the C compilers'
// -wrapper (its program and arguments), clang's --ld-path and -fuse-ld=<path> (the
// linker), cmake -E env, time and chdir (their command). A compiler's response file
// ("@file") is read and the compiler judged again with its contents in its place.
// The compilers' options that load code or take programs from places no check sees
// (-fplugin, -fpass-plugin, -B and --prefix, -specs, clang's --config) and cmake -E's
// commands beyond its documented ones (its internal commands start programs) are
// refused. The rules are chosen by the rules name: "sort", "split", "gcc" (every C
// compiler driver, program_key.h), "cmake".

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "execution/policy/started_program.h"
#include "records/result.h"

namespace tessarune {

// The programs started; `program` is the run's program as written (a compiler with
// a response file starts as itself again), `cwd` the folder the run starts in. Fails
// with the forbidden-flag text for a response file that cannot be read there, or
// for cmake -E env's options it cannot judge.
Result<std::vector<StartedProgram>> data_program_starts(std::string_view rules, const std::vector<std::string>& args,
                                                        std::string_view program, const std::filesystem::path& cwd);

// Fails with the forbidden-flag text naming an option that loads code or takes
// programs from elsewhere, or a cmake -E command that may start one.
Result<void> check_data_program_options(std::string_view rules, const std::vector<std::string>& args);

// The files these options read (a compiler's response files, cmake's -P script),
// to be judged as path arguments.
std::vector<std::string> data_program_files(std::string_view rules, const std::vector<std::string>& args);

// Response files no longer than this are read; a longer one is refused.
inline constexpr std::size_t kMostResponseFileBytes = 1 << 20;

}  // namespace tessarune
