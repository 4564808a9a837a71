#include "execution/policy/code_options.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "execution/policy/awk_program.h"
#include "execution/policy/data_program_options.h"
#include "execution/policy/git_command_options.h"
#include "execution/policy/ed_and_zip.h"
#include "execution/git/git_config_writes.h"
#include "execution/policy/make_arguments.h"
#include "execution/policy/shell_command_wrappers.h"
#include "execution/option_scan.h"
#include "execution/policy_refusals.h"
#include "execution/policy/remote_shell_options.h"
#include "execution/policy/sed_script.h"
#include "execution/policy/sqlite_commands.h"
#include "records/one_of.h"

namespace tessarune {
namespace {

using V = OptionValue;

Failure inline_code() { return fail(std::string(kInlineCodeError)); }

// tar's options that start a program: a command per member, a checkpoint action,
// a compressor, volume scripts, a remote shell.
constexpr std::array<std::string_view, 7> kTarProgramOptions = {
    "to-command", "checkpoint-action", "use-compress-program", "info-script", "new-volume-script", "rsh-command",
    "rmt-command"};

// A long option of tar as written ("--to-com=x"): tar takes any prefix that names one
// option alone, so any prefix of a program option is refused ("--checkpoint" itself
// is another option). A checkpoint action is refused when it runs a command.
Result<void> check_tar_long_option(const std::vector<std::string>& args, std::size_t i) {
  const std::string_view arg = args[i];
  const std::size_t equals = arg.find('=');
  const std::string_view name = long_option_name(arg);
  if (name.empty() || name == "checkpoint") return {};
  for (std::string_view option : kTarProgramOptions) {
    if (!option.starts_with(name)) continue;
    if (option != "checkpoint-action") return inline_code();
    const std::string_view action =
        equals != std::string_view::npos ? arg.substr(equals + 1)
                                         : (i + 1 < args.size() ? std::string_view(args[i + 1]) : std::string_view());
    if (action.starts_with("exec")) return inline_code();
  }
  return {};
}

// tar's short options -I (a compressor) and -F (a volume script) start programs.
bool is_tar_program_letter(char letter) { return letter == 'I' || letter == 'F'; }

// In a cluster ("-xvIprog"), up to the first option that takes the rest as its value;
// in the old-style first argument ("xIf prog a.tar") values follow as arguments, so
// every letter is an option.
bool names_tar_program_option(std::string_view arg, bool old_style) {
  for (const char letter : arg.substr(old_style ? 0 : 1)) {
    if (is_tar_program_letter(letter)) return true;
    if (!old_style && std::string_view("gCTXfLbHVKN").find(letter) != std::string_view::npos) return false;
  }
  return false;
}

Result<void> check_tar(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.starts_with("--")) {
      TRY_STATUS(check_tar_long_option(args, i));
    } else if (arg.starts_with('-') || i == 0) {
      if (names_tar_program_option(arg, !arg.starts_with('-'))) return inline_code();
    }
  }
  return {};
}

Result<void> check_find(const std::vector<std::string>& args) {
  for (const std::string& arg : args)
    if (is_one_of(arg, {"-exec", "-execdir", "-ok", "-okdir"})) return fail(forbidden_flag_error(arg));
  return {};
}

// gdb's options that run its commands, and its other options that a shortened name
// could be taken for.
constexpr std::array<std::string_view, 12> kGdbCommandOptions = {
    "ex", "eval-command", "x", "command", "iex", "init-eval-command", "ix", "init-command", "eiex",
    "early-init-eval-command", "eix", "early-init-command"};
constexpr std::array<std::string_view, 22> kGdbOtherOptions = {
    "c",     "core",  "e",      "exec", "se",      "s",          "symbols", "p",     "pid",   "batch", "q",
    "quiet", "silent", "nx",    "n",    "nh",      "args",       "cd",      "tty",   "version", "help", "readnow"};

// gdb takes long options with one dash or two, shortened to any prefix that names one
// alone; exact names win.
Result<void> check_gdb(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg.size() < 2 || arg[0] != '-') continue;
    std::string_view name = std::string_view(arg).substr(arg.starts_with("--") ? 2 : 1);
    name = name.substr(0, name.find('='));
    if (name.empty()) continue;
    if (std::ranges::find(kGdbCommandOptions, name) != kGdbCommandOptions.end()) return inline_code();
    if (std::ranges::find(kGdbOtherOptions, name) != kGdbOtherOptions.end()) continue;
    // "-xFILE" is -x with its value glued.
    if (name.front() == 'x') return inline_code();
    for (std::string_view option : kGdbCommandOptions)
      if (option.starts_with(name)) return inline_code();
  }
  return {};
}

// The vi family's options that run no command and read no command file. Commands
// come with "+", -c, --cmd, -S, -s, -u, -U, -t, -q, -l (a Lua script for nvim),
// --remote-* and more; anything not listed is refused.
constexpr std::array<std::string_view, 28> kEditorOptions = {
    "-R", "-n", "-b", "-e",  "-E",  "-es",       "-Es",      "-d",        "-M",           "-m",
    "-N", "-C", "-Z", "-h",  "-v",  "-y",        "-g",       "-f",        "-A",           "-H",
    "-F", "-L", "-r", "-X",  "--version", "--help", "--clean", "--noplugin"};

// -o3, -O2, -p4: windows or tab pages.
bool is_window_count(std::string_view arg) {
  return arg.size() >= 2 && arg[0] == '-' && (arg[1] == 'o' || arg[1] == 'O' || arg[1] == 'p') &&
         std::all_of(arg.begin() + 2, arg.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

Result<void> check_editor(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") return {};  // only file names follow
    if (arg.starts_with('+')) return inline_code();
    if (!arg.starts_with('-') || arg == "-") continue;
    if (std::ranges::find(kEditorOptions, arg) == kEditorOptions.end() && !is_window_count(arg)) return inline_code();
  }
  return {};
}

}  // namespace

Result<void> check_code_options(std::string_view rules, const std::vector<std::string>& args) {
  if (rules == "awk") return check_awk_arguments(args);
  if (rules == "sed") return check_sed_arguments(args);
  if (rules == "tar") return check_tar(args);
  if (rules == "make") return check_make_arguments(args);
  if (rules == "zip") return check_zip_arguments(args);
  if (rules == "ed" || rules == "red") return check_ed_arguments(args);
  if (rules == "tmux") return check_tmux_arguments(args);
  if (rules == "at") return check_at_arguments(args);
  if (rules == "find") return check_find(args);
  if (rules == "gdb") return check_gdb(args);
  if (rules == "vim") return check_editor(args);
  if (rules == "sqlite3") return check_sqlite_arguments(args);
  if (rules == "git") {
    TRY_STATUS(check_git_config_writes(args));
    return check_git_command_options(args);
  }
  if (rules == "ssh" || rules == "scp" || rules == "sftp") return check_remote_shell_options(rules, args);
  return check_data_program_options(rules, args);
}

Result<std::vector<std::string>> files_named_in_code(std::string_view rules, const std::vector<std::string>& args) {
  std::vector<std::string> names;
  if (rules == "awk") {
    for (const std::string& text : TRY(awk_program_texts(args))) {
      std::vector<std::string> files = awk_program_files(text);
      names.insert(names.end(), files.begin(), files.end());
    }
  } else if (rules == "sed") {
    if (const std::optional<std::string> script = TRY(sed_script_of(args))) names = sed_script_files(*script);
  } else if (rules == "sqlite3") {
    names = TRY(sqlite_named_files(args));
  } else {
    names = data_program_files(rules, args);
  }
  return names;
}

}  // namespace tessarune
