#pragma once
// Which file a run's program names. A bare name is looked up only in a fixed list
// of trusted folders (never through PATH); a path is taken as it stands, except in
// temporary folders. The programs that never run are refused by the text's name
// and again by the name of the file it resolves to.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "execution/policy/program_key.h"
#include "records/result.h"

namespace tessarune {

// "/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin", "/usr/local/sbin",
// "/usr/bin", "/bin", "/usr/sbin", "/sbin", then, when the home folder is known,
// its ".cargo/bin", ".nvm/current/bin" and ".bun/bin".
std::vector<std::filesystem::path> trusted_executable_dirs();

// The canonical path of the program's file, or the refusal: the forbidden-program
// text (also for a file whose content is that of a forbidden program in the trusted
// folders: a copy of dash under another name is dash), "COMMAND_NOT_FOUND: ..." (a
// path that does not resolve, a bare name in no trusted folder), "Cannot read
// executable metadata: ...", "Target '...' is not a regular file", or the
// temporary-folder text. A relative path ("./tool") is taken from `base`, the run's
// canonical working directory, where the agent sees it.
Result<std::filesystem::path> resolve_trusted_executable(std::string_view program,
                                                         const std::filesystem::path& base = {});

// The path the program text is found at, the name a run starts it under: the text
// itself when it is a path ("./tool", ".venv/bin/python"), else the entry of the
// first trusted folder that holds it, before any link is followed
// ("/home/u/.cargo/bin/cargo"); the text when no folder holds it.
std::string program_found_at(std::string_view program);

// The program a wrapper starts, found the way the wrapper finds it: a name holding
// a "/" from the run's working directory `cwd`, any other name in the folders of the
// child's PATH (the first executable regular file); then judged as above. Fails with
// the same texts ("COMMAND_NOT_FOUND: Executable binary '...' not found in trusted
// executable directories" when no folder holds it).
Result<ProgramFile> resolve_started_program(std::string_view program, const std::filesystem::path& cwd);

// What the agent is told beside a resolution failure.
struct CommandNotFoundDetails {
  std::string code;  // the failure text before its first ":", trimmed
  std::string program;
  std::string platform;                         // "linux"
  std::vector<std::string> searched_locations;  // for a bare name that was not found
  std::string hint;
  std::string message;  // the whole failure text
};

std::expected<std::filesystem::path, CommandNotFoundDetails> build_command_not_found_error(
    std::string_view program, const std::filesystem::path& base = {});

}  // namespace tessarune
