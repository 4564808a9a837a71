#pragma once
// The sqlite3 shell runs programs from its dot-commands (.shell, .system, .once and
// .output to a pipe, .import and .read from a pipe, .excel, .load of an extension,
// ...) and from two SQL functions of its own (edit(), which starts an editor program
// named in its arguments, and load_extension()). Each argument that is no option is
// a database name, an option's value or commands; each is judged as commands: a
// dot-command outside a list of those that only show or set the output, or one of
// those functions, refuses the run.

#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"

namespace tessarune {

// True when the text holds a dot-command that is not on the list, or names one of
// those SQL functions.
bool sqlite_text_runs_programs(std::string_view text);

// Fails with the inline-code text.
Result<void> check_sqlite_arguments(const std::vector<std::string>& args);

// The files that the SQL of the arguments opens by name (sql_file_names.h); fails
// with the inline-code text for a name the SQL computes. The files of -init and
// .read hold commands like any script file.
Result<std::vector<std::string>> sqlite_named_files(const std::vector<std::string>& args);

}  // namespace tessarune
