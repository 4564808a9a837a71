#include "execution/policy/command_policy.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "execution/policy/gh_policy.h"
#include "execution/policy_refusals.h"
#include "execution/policy/program_key.h"
#include "records/ascii_text.h"
#include "records/one_of.h"

namespace tessarune {
namespace {

using L = CommandRiskLevel;

constexpr std::array<std::string_view, 3> kLevelTexts = {"low", "medium", "high"};

std::string_view arg_at(const std::vector<std::string>& args, std::size_t i) {
  return i < args.size() ? std::string_view(args[i]) : std::string_view();
}

bool asks_for_version_or_help(const std::vector<std::string>& args) {
  return !args.empty() && is_one_of(args[0], {"-v", "--help", "--version"});
}

constexpr std::array<std::string_view, 7> kGitPathFlags = {"--config-env", "--git-dir",  "--work-tree", "--exec-path",
                                                           "--upload-pack", "--template", "--namespace"};

bool is_forbidden_git_flag(std::string_view arg, bool rev_parse) {
  if (arg == "-c" || arg == "-C") return true;
  if (arg.size() > 2 && arg.starts_with("-c")) return true;
  if (arg.starts_with("-C=")) return true;
  for (std::string_view flag : kGitPathFlags) {
    if (arg == flag) return !(rev_parse && flag == "--git-dir");
    if (arg.size() > flag.size() && arg.starts_with(flag) && arg[flag.size()] == '=') return true;
  }
  return false;
}

Result<CommandRiskLevel> git_level(const std::vector<std::string>& args) {
  const bool rev_parse = arg_at(args, 0) == "rev-parse";
  for (const std::string& arg : args)
    if (is_forbidden_git_flag(arg, rev_parse))
      return fail(forbidden_flag_error(arg));
  const std::string_view first = arg_at(args, 0);
  if (is_one_of(first, {"log", "tag", "diff", "show", "status", "branch", "remote", "describe", "rev-parse", "ls-remote"}))
    return L::low;
  if (is_one_of(first, {"push", "reset", "clean", "stash", "commit", "rebase"})) return L::high;
  return L::medium;
}

Result<CommandRiskLevel> gh_level(const std::vector<std::string>& args) {
  for (const std::string& arg : args)
    if (arg.size() >= 3 && arg.starts_with('-') && !arg.starts_with("--"))
      return fail("SECURITY_BLOCKED",
                  "Compact or clustered shorthand flag '" + arg + "' is forbidden. Use separate canonical options.");
  for (const std::string& arg : args) {
    const std::string lowered = ascii_lower(arg);
    if (lowered == "-t" || lowered == "--show-token" || lowered.starts_with("--show-token=") ||
        lowered.starts_with("-t="))
      return fail("SECURITY_BLOCKED: Flag '--show-token' / '-t' is forbidden");
    if (lowered == "-w" || lowered == "--web" || lowered.starts_with("--web=") || lowered.starts_with("-w="))
      return fail("SECURITY_BLOCKED: Flag '--web' / '-w' is forbidden in authenticated mode");
  }
  if (check_gh_subcommand(args)) return L::low;
  const std::vector<std::string> positionals = gh_positionals(args);
  return fail("SECURITY_BLOCKED", "The 'gh " + std::string(arg_at(positionals, 0)) + " " +
                                      std::string(arg_at(positionals, 1)) + "' command is not on the permitted allowlist");
}

// The level of one name, its refusal included.
Result<CommandRiskLevel> level_of(const ProgramName& name, const std::vector<std::string>& args) {
  if (name.key.empty()) return L::medium;
  if (is_forbidden_program(name.rules)) return fail(forbidden_program_error(name.key));
  const std::string_view rules = name.rules;
  if (is_one_of(rules, {"ls", "wc", "pwd", "echo", "stat", "head", "tail", "diff", "which", "whoami"})) return L::low;
  if (is_one_of(rules, {"rm", "mv", "cp", "kill", "mkdir", "touch", "chmod"})) return L::high;
  if (is_one_of(rules, {"go", "tsc", "rustc"})) return asks_for_version_or_help(args) ? L::low : L::medium;
  if (is_one_of(rules, {"pip", "pip3", "python", "python3", "pytest", "node", "deno", "make"}))
    return asks_for_version_or_help(args) ? L::low : L::high;
  if (is_one_of(rules, {"npm", "npx", "bun", "pnpm", "yarn"}))
    return arg_at(args, 0) == "run" && is_one_of(arg_at(args, 1), {"lint", "build", "typecheck"}) ? L::medium : L::high;
  if (rules == "cargo")
    return is_one_of(arg_at(args, 0), {"run", "add", "test", "bench", "clean", "remove", "update", "publish"}) ? L::high
                                                                                                             : L::medium;
  if (rules == "git") return git_level(args);
  if (rules == "gh") return gh_level(args);
  return L::medium;
}

}  // namespace

std::string_view command_risk_level_text(CommandRiskLevel level) {
  return kLevelTexts[static_cast<std::size_t>(level)];
}

Result<CommandRiskLevel> check_command_policy(std::string_view program, const std::vector<std::string>& args) {
  return check_command_policy(program, args, std::nullopt);
}

Result<CommandRiskLevel> check_command_policy(std::string_view program, const std::vector<std::string>& args,
                                              const std::optional<ProgramFile>& resolved) {
  CommandRiskLevel level = L::low;
  for (const ProgramName& name : judged_program_names(program, resolved)) level = std::max(level, TRY(level_of(name, args)));
  return level;
}

}  // namespace tessarune
