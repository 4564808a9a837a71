#pragma once
// The files an SQL text of the sqlite3 shell opens by name: readfile(), writefile()
// and fsdir() of the shell's own functions, ATTACH and VACUUM INTO. Strings,
// quoted names and comments are read as SQLite reads them, so a word inside a
// string is no call.

#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"

namespace tessarune {

// The names written out as string literals; fails with the inline-code text for a
// name the text computes (an expression, a column, a URI with its own options).
// An in-memory or temporary database ("", ":memory:") names no file.
Result<std::vector<std::string>> sql_file_names(std::string_view text);

}  // namespace tessarune
