#pragma once
// The argument and program policies of one run, applied to the program the agent
// named and to every program that a wrapper in the run starts ("timeout 5 nice git
// status" is judged as timeout, nice and git), each with the file it resolves to.
// A text that may name a started program (perf record's operands, make's CC=...,
// the first operand of a program the rules do not know, or the one after its "--")
// is judged as that program when it names one that some rule looks at: an unknown
// tool cannot start a shell or an interpreter's inline code unseen.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "execution/policy/command_policy.h"
#include "execution/policy/program_key.h"

namespace tessarune {

// A program and its arguments, with the file the program resolved to.
struct JudgedCommand {
  std::string program;  // as written
  std::vector<std::string> args;
  std::optional<ProgramFile> file;  // none for a possible program that is not found
};

enum class PolicyCheck : std::uint8_t {
  arguments,  // the argument and interpreter policy refused
  program,    // the program policy refused (or the program a wrapper starts)
};

struct PolicyRefusal {
  PolicyCheck check = PolicyCheck::arguments;
  std::string error;
};

struct JudgedRun {
  CommandRiskLevel level = CommandRiskLevel::low;  // the highest of the commands'
  // The run's command, then each program a wrapper starts, in order (not the texts
  // that were judged because they might name one).
  std::vector<JudgedCommand> commands;

  // Whether one of the commands goes by that rules name ("git" in "timeout 5 git
  // status"), so that it gets that program's environment.
  bool runs(std::string_view rules) const;
};

// The run's argument policy, its program policy, then the same for each program its
// wrappers start (found from `cwd` as the wrapper finds it): the commands and the
// highest risk level, or the first refusal. A wrapper in a form that cannot be
// judged, or that starts a program that cannot be found or is forbidden (by name or
// by content), is a refusal of the program policy.
std::expected<JudgedRun, PolicyRefusal> check_run_policies(const JudgedCommand& run, const std::filesystem::path& cwd,
                                                           const std::vector<std::string>& allowed_roots);

}  // namespace tessarune
