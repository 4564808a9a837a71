#include "execution/run/run_policies.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "execution/policy/git_command_options.h"
#include "execution/policy/interpreter_policy.h"
#include "execution/policy/started_program.h"
#include "execution/programs/trusted_executable.h"

namespace tessarune {
namespace {

// Wrappers within wrappers beyond this many are not followed, nor more programs in all.
constexpr std::size_t kMostNestedWrappers = 8;
constexpr std::size_t kMostJudgedPrograms = 64;

using Checked = std::expected<CommandRiskLevel, PolicyRefusal>;

std::unexpected<PolicyRefusal> refused(PolicyCheck check, std::string error) {
  return std::unexpected(PolicyRefusal{check, std::move(error)});
}

// A command to judge, and what it is to the run.
struct Pending {
  JudgedCommand command;
  bool certain = true;     // started for sure (else: a text that may name a program)
  std::size_t depth = 0;   // wrappers around it
};

// The programs the command's wrapper starts; every wrapper name the command goes by
// must read its arguments alike. A program the rules do not know by any of its
// names, nor know to take its operands as data, may start the program named by its
// first operand or by the operand after "--".
Result<std::vector<StartedProgram>> started_by(const JudgedCommand& command, const std::filesystem::path& cwd) {
  std::optional<std::vector<StartedProgram>> agreed;
  std::vector<StartedProgram> named;
  bool unknown = true;
  const StartContext context{command.program, cwd};
  for (const ProgramName& name : judged_program_names(command.program, command.file)) {
    unknown = unknown && !has_rules_of_its_own(name.rules) && !takes_operands_as_data(name.rules);
    if (!is_wrapper(name.rules)) {
      std::vector<StartedProgram> programs = TRY(started_programs(name.rules, command.args, context));
      named.insert(named.end(), programs.begin(), programs.end());
      continue;
    }
    std::vector<StartedProgram> programs = TRY(started_programs(name.rules, command.args, context));
    if (agreed && *agreed != programs) return fail(forbidden_program_error(name.key));
    agreed = std::move(programs);
  }
  if (agreed) return std::move(*agreed);
  if (unknown) {
    const std::vector<std::string>& args = command.args;
    auto possible = [&](std::size_t at) {
      named.push_back(StartedProgram{args[at], std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                                                                        args.end()),
                                     false});
    };
    const auto first = std::ranges::find_if(args, [](const std::string& arg) { return !arg.starts_with('-'); });
    if (first != args.end()) possible(static_cast<std::size_t>(first - args.begin()));
    const auto dashes = std::ranges::find(args, "--");
    if (dashes != args.end() && dashes + 1 != args.end() && dashes + 1 != first)
      possible(static_cast<std::size_t>(dashes + 1 - args.begin()));
  }
  return named;
}

// A started program as judged: found the way its starter finds it. A possible one is
// judged only when it names a program that some rule looks at; a name that is not
// found is judged by itself, a path that names no file is no program.
Result<std::optional<JudgedCommand>> judged_start(const StartedProgram& started, const std::filesystem::path& cwd) {
  if (started.certain) {
    ProgramFile file = TRY(resolve_started_program(started.program, cwd));
    return std::optional<JudgedCommand>(JudgedCommand{started.program, started.args, std::move(file)});
  }
  std::error_code error;
  if (started.program.find('/') != std::string::npos && !std::filesystem::is_regular_file(cwd / started.program, error))
    return std::optional<JudgedCommand>();
  for (const ProgramName& name : judged_program_names(started.program, std::nullopt))
    if (is_forbidden_program(name.rules)) return fail(forbidden_program_error(name.key));
  std::optional<ProgramFile> file;
  Result<ProgramFile> found = resolve_started_program(started.program, cwd);
  if (found) {
    file = std::move(*found);
  } else if (is_forbidden_program_error(found.error())) {
    return fail(found.error());
  }
  const std::vector<ProgramName> names = judged_program_names(started.program, file);
  if (std::ranges::none_of(names, [](const ProgramName& name) { return has_rules_of_its_own(name.rules); }))
    return std::optional<JudgedCommand>();
  return std::optional<JudgedCommand>(JudgedCommand{started.program, started.args, std::move(file)});
}

bool runs_as_git(const JudgedCommand& command) {
  return std::ranges::any_of(judged_program_names(command.program, command.file),
                             [](const ProgramName& name) { return name.rules == "git"; });
}

Checked check_one(const JudgedCommand& command, const std::filesystem::path& cwd,
                  const std::vector<std::string>& allowed_roots) {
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
  std::vector<Pending> pending{Pending{run}};
  for (std::size_t next = 0; next < pending.size(); ++next) {
    // Copied: the list grows below.
    const Pending current = pending[next];
    Checked level = check_one(current.command, cwd, allowed_roots);
    if (!level) return std::unexpected(std::move(level).error());
    if (current.certain) {
      judged.level = std::max(judged.level, *level);
      judged.commands.push_back(current.command);
    }
    // A push or a send-pack that a wrapper starts cannot be given the app's own
    // receiving side: the other repository's receive-pack would start in git's form,
    // through a shell.
    if (current.depth > 0 && runs_as_git(current.command) &&
        git_starts_receiving_side(current.command.args))
      return refused(PolicyCheck::program, forbidden_program_error("sh"));
    Result<std::vector<StartedProgram>> started = started_by(current.command, cwd);
    if (!started) return refused(PolicyCheck::program, started.error());
    for (const StartedProgram& program : *started) {
      Result<std::optional<JudgedCommand>> start = judged_start(program, cwd);
      if (!start) return refused(PolicyCheck::program, start.error());
      if (!*start) continue;
      if (current.depth >= kMostNestedWrappers || pending.size() >= kMostJudgedPrograms)
        return refused(PolicyCheck::program, forbidden_program_error(program_key(current.command.program)));
      pending.push_back(Pending{std::move(**start), current.certain && program.certain, current.depth + 1});
    }
  }
  return judged;
}

}  // namespace tessarune
