#include "execution/policy/irregular_wrappers.h"

#include <algorithm>
#include <array>
#include <string>

#include "execution/option_scan.h"
#include "execution/policy_refusals.h"
#include "records/one_of.h"

namespace tessarune {
namespace {

using V = OptionValue;
using Programs = std::vector<StartedProgram>;

std::vector<std::string> args_after(const std::vector<std::string>& args, std::size_t index) {
  return {args.begin() + static_cast<std::ptrdiff_t>(std::min(index + 1, args.size())), args.end()};
}

// capsh: "--" runs its shell (bash, or that of --shell=) with the arguments after it;
// every other argument is an option of its own, "--name[=value]". "==", which runs
// capsh again with the arguments after it, is not followed.
Result<Programs> capsh_programs(const std::vector<std::string>& args) {
  std::string shell = "/bin/bash";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") return Programs{StartedProgram{shell, args_after(args, i)}};
    if (!arg.starts_with("--")) return fail(forbidden_flag_error(arg));
    if (arg.starts_with("--shell=")) shell = arg.substr(8);
  }
  return Programs{};
}

// valgrind: its options, each one argument, up to the program.
Programs valgrind_programs(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i)
    if (!args[i].starts_with('-')) return Programs{StartedProgram{args[i], args_after(args, i)}};
  return {};
}

constexpr std::array kRunuserLong = {
    LongOption{"command", V::required}, LongOption{"session-command", V::required},
    LongOption{"fast"},                 LongOption{"group", V::required},
    LongOption{"supp-group", V::required}, LongOption{"login"},
    LongOption{"preserve-environment"}, LongOption{"pty"},
    LongOption{"shell", V::required},   LongOption{"user", V::required},
    LongOption{"whitelist-environment", V::required}, LongOption{"help"},
    LongOption{"version"}};

bool runs_shell_command(const OptionScan& scan) {
  return scan.has("c") || scan.has("command") || scan.has("session-command");
}

// runuser -u user [--] program [args], or su's form: [-] [user [shell arguments]],
// which starts the shell (-s, else sh). -c hands the shell a command.
Result<Programs> runuser_programs(const std::vector<std::string>& args) {
  OptionGrammar grammar{"flmpPhV", "cgGsuw", "", kRunuserLong};
  // Read both as getopt reads options anywhere and as it stops at the first operand.
  grammar.permute = true;
  if (Result<OptionScan> anywhere = scan_options(grammar, args); anywhere && runs_shell_command(*anywhere))
    return fail(std::string(kInlineCodeError));
  grammar.permute = false;
  const OptionScan scan = TRY(scan_options(grammar, args));
  if (runs_shell_command(scan)) return fail(std::string(kInlineCodeError));
  if (scan.has("h") || scan.has("help") || scan.has("V") || scan.has("version")) return Programs{};
  std::vector<std::size_t> operands = scan.operands;
  if (scan.has("u") || scan.has("user")) {
    if (!operands.empty()) return Programs{StartedProgram{args[operands.front()], args_after(args, operands.front())}};
  } else {
    if (!operands.empty() && args[operands.front()] == "-") operands.erase(operands.begin());
  }
  const std::vector<std::string> shell_values = scan.values_of("s");
  const std::vector<std::string> long_shell_values = scan.values_of("shell");
  std::string shell = "/bin/sh";
  if (!shell_values.empty()) shell = shell_values.back();
  if (!long_shell_values.empty()) shell = long_shell_values.back();
  const std::size_t user = operands.empty() ? args.size() : operands.front();
  return Programs{StartedProgram{shell, args_after(args, user)}};
}

// Each text that may name the program started: an argument that is no option, and
// the value of a "--name=value" option; the arguments after it are that program's.
Programs possible_programs(const std::vector<std::string>& args, std::size_t from) {
  Programs programs;
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string program;
    if (!arg.starts_with('-')) {
      program = arg;
    } else if (const std::size_t equals = arg.find('='); arg.starts_with("--") && equals != std::string::npos) {
      program = arg.substr(equals + 1);
    }
    if (!program.empty()) programs.push_back(StartedProgram{program, args_after(args, i), false});
  }
  return programs;
}

// perf stat's --pre and --post run shell commands around the measured program.
bool is_perf_hook(std::string_view arg) {
  for (std::string_view hook : {"--pre", "--post"})
    if (arg == hook || (arg.starts_with(hook) && arg.size() > hook.size() && arg[hook.size()] == '=')) return true;
  return false;
}

}  // namespace

bool is_irregular_wrapper(std::string_view rules) {
  return is_one_of(rules, {"capsh", "valgrind", "runuser", "perf", "gpg-agent", "start-stop-daemon"});
}

Result<std::vector<StartedProgram>> irregular_wrapper_programs(std::string_view rules,
                                                               const std::vector<std::string>& args) {
  if (rules == "capsh") return capsh_programs(args);
  if (rules == "valgrind") return valgrind_programs(args);
  if (rules == "runuser") return runuser_programs(args);
  if (rules == "perf") {
    if (std::ranges::any_of(args, is_perf_hook)) return fail(std::string(kInlineCodeError));
    // After the subcommand.
    return possible_programs(args, 1);
  }
  if (rules == "gpg-agent" || rules == "start-stop-daemon") return possible_programs(args, 0);
  return Programs{};
}

}  // namespace tessarune
