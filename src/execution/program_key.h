#pragma once
// How the execution rules name a program. A program is judged by the text the
// agent sent and, once it is resolved, by the real file it names: a link or an
// alias gets the rules of what it is ("dash" those of "sh", "python3.11" those of
// "python", "nodejs" those of "node").

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarune {

// The final component of the program text when it has one that is valid UTF-8,
// otherwise the whole text; in ASCII lower case. "/usr/bin/Git" gives "git",
// "git.exe" stays "git.exe" (no extension is removed).
std::string program_key(std::string_view program);

// The name whose rules apply to a program key: a shell of another name gives the
// shell it stands for, an interpreter with a version number or a distribution's
// alias gives the interpreter; every other key is its own.
std::string rules_name(std::string_view key);

struct ProgramName {
  std::string key;    // as formed from the text or the file (what messages name)
  std::string rules;  // rules_name of the key
};

// The names a run is judged by: that of the text, then, when the rules differ,
// that of the resolved file's name.
std::vector<ProgramName> judged_program_names(std::string_view program,
                                              const std::optional<std::filesystem::path>& resolved);

// The programs that never run: shells, privilege tools, system shutdown and the
// programs whose job is to run other programs.
bool is_forbidden_program(std::string_view rules);

// "SECURITY_BLOCKED: Program '<key>' is forbidden by execution security policy".
std::string forbidden_program_error(std::string_view key);

}  // namespace tessarune
