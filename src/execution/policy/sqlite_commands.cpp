/*
 * Judges the text of an sqlite3 command line: whether it would start a program, and which files
 * its SQL opens. check_sqlite_arguments looks for the program functions and the unlisted
 * dot-commands, while sqlite_named_files gathers file names from the same arguments. Neither calls
 * the other, so each gives only its half of the answer.
 */
#include "execution/policy/sqlite_commands.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "execution/policy_refusals.h"
#include "execution/policy/sql_file_names.h"
#include "records/ascii_text.h"

namespace tessarune {
namespace {

// Dot-commands that show the database or set how the output looks.
constexpr std::array<std::string_view, 32> kShowingCommands = {
    "tables", "schema", "indexes", "indices", "headers", "header",  "mode",    "help",
    "databases", "show", "width",  "nullvalue", "separator", "timer", "stats", "version",
    "print",  "echo",   "bail",    "changes", "eqp",     "fullschema", "dbinfo", "lint",
    "timeout", "limit", "explain", "quit",    "exit",    "dump",    "prompt",  "sha3sum"};

// SQL functions of the shell that start a program or load code.
constexpr std::array<std::string_view, 2> kProgramFunctions = {"edit", "load_extension"};

// The cast keeps isalnum defined for bytes above 127, which a signed char would pass as negative
// numbers.
bool is_word_character(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// Compares whole words without regard to case, wherever they stand: `EDIT(x)` matches, `my_edit`
// is one longer word and does not, and a word inside a string counts too.
bool names_program_function(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (!is_word_character(text[at])) {
      ++at;
      continue;
    }
    const std::size_t start = at;
    while (at < text.size() && is_word_character(text[at])) ++at;
    const std::string word = ascii_lower(text.substr(start, at - start));
    if (std::ranges::find(kProgramFunctions, word) != kProgramFunctions.end()) return true;
  }
  return false;
}

bool line_is_other_dot_command(std::string_view line) {
  const std::size_t start = line.find_first_not_of(" \t\r");
  if (start == std::string_view::npos || line[start] != '.') return false;
  const std::string_view rest = line.substr(start + 1);
  const std::string_view name = rest.substr(0, rest.find_first_of(" \t\r"));
  // The match is exact, so an abbreviation such as `.sh`, or a lone dot with its empty name,
  // counts as another command.
  return std::ranges::find(kShowingCommands, name) == kShowingCommands.end();
}

}  // namespace

bool sqlite_text_runs_programs(std::string_view text) {
  if (names_program_function(text)) return true;
  for (std::size_t start = 0; start <= text.size();) {
    // For `.tables` and `.shell ls` on two lines, end is 7 and the next start 8. Without a further
    // newline end is the text's size, and start passes it to end the loop.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (line_is_other_dot_command(text.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

Result<void> check_sqlite_arguments(const std::vector<std::string>& args) {
  for (const std::string& arg : args)
    if (!arg.starts_with('-') && sqlite_text_runs_programs(arg)) return fail(std::string(kInlineCodeError));
  return {};
}

Result<std::vector<std::string>> sqlite_named_files(const std::vector<std::string>& args) {
  std::vector<std::string> names;
  for (const std::string& arg : args) {
    if (arg.starts_with('-')) continue;
    std::vector<std::string> named = TRY(sql_file_names(arg));
    names.insert(names.end(), named.begin(), named.end());
  }
  return names;
}

}  // namespace tessarune
