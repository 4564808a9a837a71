#pragma once
// How the execution rules name a program. A program is judged by the text the
// agent sent and, once it is resolved, by the real file it names: a link or an
// alias gets the rules of what it is ("dash" those of "sh", "python3.11" those of
// "python", "nodejs" those of "node").

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "execution/tool_identity.h"

namespace tessarune {

// The final component of the program text when it has one that is valid UTF-8,
// otherwise the whole text; in ASCII lower case. "/usr/bin/Git" gives "git",
// "git.exe" stays "git.exe" (no extension is removed).
std::string program_key(std::string_view program);

// The name whose rules apply to a program key: a shell of another name gives the
// shell it stands for, an interpreter with a version number or a distribution's
// alias gives the interpreter, a C compiler driver ("cc", "g++-12", "clang")
// gives "gcc"; every other key is its own.
std::string rules_name(std::string_view key);

struct ProgramName {
  std::string key;    // as formed from the text or the file (what messages name)
  std::string rules;  // rules_name of the key
};

// A program's file as the rules see it: its canonical path, the keys of the
// programs in the trusted folders whose content it has (a copy of a shell under
// another name is that shell), and whether it is the system's git or gh or a copy of
// one (trusted_programs.h).
struct ProgramFile {
  ProgramFile() = default;
  ProgramFile(std::filesystem::path file, std::vector<std::string> content_keys = {},
              ToolIdentity identity = ToolIdentity::none)
      : path(std::move(file)), keys_by_content(std::move(content_keys)), tool(identity) {}

  std::filesystem::path path;
  std::vector<std::string> keys_by_content;
  ToolIdentity tool = ToolIdentity::none;
};

// The names a run is judged by: that of the text, then each of the resolved file's
// name and of the keys of its content whose rules differ from those before. git's
// and gh's rules go by what the resolved file is, never by a name: a file that is
// neither the system's git or gh nor a copy of one keeps such a name with empty
// rules (an ordinary program), and one that is gets the name "git" or "gh" whatever
// it is called.
std::vector<ProgramName> judged_program_names(std::string_view program, const std::optional<ProgramFile>& resolved);

// The programs that never run: shells, privilege tools, system shutdown and the
// programs whose job is to run other programs in ways the rules cannot follow
// (namespaces and privileges, a shell of their own, every program of a folder, a
// tracer, the dynamic loader).
bool is_forbidden_program(std::string_view rules);

// Whether some rule looks at programs of this rules name beyond the default: the
// forbidden programs, the risk table, the interpreters, the wrappers and the
// programs with a code language of their own. Only such programs are worth knowing
// by their content.
bool has_rules_of_its_own(std::string_view rules);

// The names setarch is installed under ("x86_64", "linux64", "i386", ...), whose
// rules are setarch's.
bool is_architecture_name(std::string_view key);

// Programs known to take their operands as plain data (grep's pattern, echo's text,
// mkdir's folder names, which's program names): a program's name among them is no
// program they start.
bool takes_operands_as_data(std::string_view rules);

// "SECURITY_BLOCKED: Program '<key>' is forbidden by execution security policy".
std::string forbidden_program_error(std::string_view key);

// Whether a refusal is that text (for any key).
bool is_forbidden_program_error(std::string_view text);

}  // namespace tessarune
