#pragma once
// Programs that run code or other programs named in their arguments, refused in
// those forms and only those, so that the tools themselves keep working: awk's
// system() and pipes, sed's e, tar's options that start a program, make's --eval
// (and command-line variables that expand to code), sqlite3's dot-commands that
// start programs, git config writes of keys that can start one, find's -exec, ssh's
// commands of its own (ProxyCommand, LocalCommand, ...), gdb's commands, the vi
// family's commands, zip's -TT, ed's "!" files, and the shell commands of tmux and
// at; git's options that start a program and the data programs' (their tables:
// git_command_options.h, data_program_options.h). The rules are chosen by the
// program's rules name.

#include <string_view>
#include <vector>
#include <string>

#include "records/result.h"

namespace tessarune {

// Fails with the inline-code text, or the forbidden-flag text for a flag that starts
// a program (find's -exec) or that the program does not know where its options must
// be read to judge it.
Result<void> check_code_options(std::string_view rules, const std::vector<std::string>& args);

// The files that the program text in the arguments opens by name (awk's getline <
// and print >, sed's r and w, sqlite3's readfile(), writefile(), fsdir(), ATTACH and
// VACUUM INTO), and the files a data program's options read (a compiler's response
// files, cmake's -P script), to be judged as path arguments. Fails with the inline-code text for
// a name the text computes.
Result<std::vector<std::string>> files_named_in_code(std::string_view rules, const std::vector<std::string>& args);

}  // namespace tessarune
