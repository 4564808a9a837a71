#include "execution/policy/shell_command_wrappers.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "execution/option_scan.h"
#include "execution/policy_refusals.h"
#include "records/one_of.h"

namespace tessarune {
namespace {

Failure shell_command() { return fail(std::string(kInlineCodeError)); }

// tmux's commands that only list or show (and their aliases), and the server's end.
constexpr auto kTmuxShowingCommands = std::to_array<std::string_view>({
    "list-sessions", "ls", "list-windows", "lsw", "list-panes", "lsp", "list-clients", "lsc", "list-buffers", "lsb",
    "list-commands", "lscm", "list-keys", "lsk", "has-session", "has", "show-options", "show",
    "show-window-options", "showw", "show-buffer", "showb", "show-environment", "showenv", "show-messages",
    "showmsgs", "kill-server", "kill-session"});

// tmux's global options: -c takes a shell command, -f a configuration file, -L and
// -S the server's socket, -T the terminal's features.
constexpr OptionGrammar kTmuxGrammar{"2CDlNuvV", "cfLST", "", {}};

}  // namespace

Result<void> check_tmux_arguments(const std::vector<std::string>& args) {
  // "#(command)" in a format runs the command; ";" chains another tmux command.
  for (const std::string& arg : args)
    if (arg.find("#(") != std::string::npos || arg.ends_with(';')) return shell_command();
  const OptionScan scan = TRY(scan_options(kTmuxGrammar, args));
  if (scan.has("c")) return shell_command();
  if (scan.has("V")) return {};
  // Without a command tmux starts a session, that is a shell.
  if (scan.operands.empty()) return shell_command();
  const std::string_view command = args[scan.operands.front()];
  if (std::ranges::find(kTmuxShowingCommands, command) == kTmuxShowingCommands.end()) return shell_command();
  return {};
}

Result<void> check_at_arguments(const std::vector<std::string>& args) {
  // -l lists the jobs, -c shows one, -r and -d remove jobs, -V shows the version.
  if (std::ranges::any_of(args, [](const std::string& arg) { return is_one_of(arg, {"-l", "-c", "-r", "-d", "-V"}); }))
    return {};
  return shell_command();
}

}  // namespace tessarune
