/*
 * Judges a run as a growing chain: check_run_policies checks the last command in the list, asks
 * started_command which program it starts, appends that one and repeats until a command starts
 * nothing or something refuses. JudgedRun::runs later searches the same chain by rules name.
 */
#include "execution/run_policies.h"

#include <algorithm>
#include <optional>

#include "execution/interpreter_policy.h"
#include "execution/started_program.h"
#include "execution/trusted_executable.h"

namespace tessarune {
namespace {

// Wrappers within wrappers beyond this many are not followed.
constexpr std::size_t kMostNestedWrappers = 8;

using Checked = std::expected<CommandRiskLevel, PolicyRefusal>;

std::unexpected<PolicyRefusal> refused(PolicyCheck check, std::string error) {
  return std::unexpected(PolicyRefusal{check, std::move(error)});
}

// The argument at which the command's wrapper names the program it starts; every
// wrapper name the command goes by must agree on it.
Result<std::optional<std::size_t>> started_index(const JudgedCommand& command) {
  // The outer optional tells whether a wrapper name was seen yet, the inner one whether its rules
  // found a started program, so "starts nothing" is also an answer the other names must match.
  std::optional<std::optional<std::size_t>> agreed;
  for (const ProgramName& name : judged_program_names(command.program, command.file)) {
    if (!is_wrapper(name.rules)) continue;
    std::optional<std::size_t> index = TRY(started_program_index(name.rules, command.args));
    if (agreed && *agreed != index) return fail(forbidden_program_error(name.key));
    agreed = index;
  }
  return agreed.value_or(std::nullopt);
}

// The program the command starts, when it is a wrapper that starts one.
Result<std::optional<JudgedCommand>> started_command(const JudgedCommand& command, const std::filesystem::path& cwd) {
  const std::optional<std::size_t> index = TRY(started_index(command));
  if (!index) return std::optional<JudgedCommand>();
  const std::string& program = command.args[*index];
  ProgramFile file = TRY(resolve_started_program(program, cwd));
  // What follows the started program's name becomes its arguments: for "timeout 5 nice git status"
  // index 1 gives nice with the arguments git and status.
  return std::optional<JudgedCommand>(JudgedCommand{
      program, std::vector<std::string>(command.args.begin() + static_cast<std::ptrdiff_t>(*index) + 1,
                                        command.args.end()),
      std::move(file)});
}

Checked check_one(const JudgedCommand& command, const std::filesystem::path& cwd,
                  const std::vector<std::string>& allowed_roots) {
  // The argument policy goes first, so a command that both policies would refuse is reported as
  // PolicyCheck::arguments.
  Result<void> arguments = check_interpreter_policy(command.program, command.args, cwd, allowed_roots, command.file);
  if (!arguments) return refused(PolicyCheck::arguments, arguments.error());
  Result<CommandRiskLevel> level = check_command_policy(command.program, command.args, command.file);
  if (!level) return refused(PolicyCheck::program, level.error());
  return *level;
}

}  // namespace

bool JudgedRun::runs(std::string_view rules) const {
  return std::ranges::any_of(commands, [&](const JudgedCommand& command) {
    return std::ranges::any_of(judged_program_names(command.program, command.file),
                               [&](const ProgramName& name) { return name.rules == rules; });
  });
}

std::expected<JudgedRun, PolicyRefusal> check_run_policies(const JudgedCommand& run, const std::filesystem::path& cwd,
                                                           const std::vector<std::string>& allowed_roots) {
  JudgedRun judged;
  judged.commands.push_back(run);
  for (;;) {
    // Valid only until the push_back that ends this pass, which may move the vector's storage; the
    // next pass takes the reference anew.
    const JudgedCommand& current = judged.commands.back();
    Checked level = check_one(current, cwd, allowed_roots);
    if (!level) return std::unexpected(std::move(level).error());
    judged.level = std::max(judged.level, *level);
    Result<std::optional<JudgedCommand>> started = started_command(current, cwd);
    if (!started) return refused(PolicyCheck::program, started.error());
    if (!*started) return judged;
    // The list may hold nine commands, the run's own and eight started ones; when the ninth starts
    // yet another, the run is refused under the ninth's name.
    if (judged.commands.size() > kMostNestedWrappers)
      return refused(PolicyCheck::program, forbidden_program_error(program_key(current.program)));
    judged.commands.push_back(std::move(**started));
  }
}

}  // namespace tessarune
