#include "execution/program_key.h"

#include <algorithm>
#include <array>
#include <utility>

#include "records/ascii_text.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

constexpr std::array<std::string_view, 22> kForbiddenPrograms = {
    "su",    "sh",    "zsh",    "csh",      "cmd",        "env",     "sudo",     "doas",
    "init",  "bash",  "fish",   "tcsh",     "pwsh",       "eval",    "chown",    "xargs",
    "chroot", "reboot", "cmd.exe", "shutdown", "poweroff", "powershell"};

// Programs that start the program named in their arguments in ways the rules do not
// follow, so they never run either: other users, namespaces and privileges
// (setpriv, unshare, nsenter), a shell of their own (script, fakeroot,
// dbus-run-session), every program of a folder (run-parts), commands through a
// shell or a tracer (parallel, strace, ltrace), a service manager's unit that
// outlives the run (systemd-run), and the dynamic loader, which runs any file.
constexpr auto kForbiddenStarters = std::to_array<std::string_view>({
    "setpriv", "unshare",  "nsenter", "script",      "fakeroot", "dbus-run-session",
    "run-parts", "parallel", "strace", "ltrace", "systemd-run", "ld.so"});

// Shells installed under other names. busybox carries a shell among its applets
// ("busybox sh -c ...").
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kShellAliases = {{
    {"dash", "sh"},
    {"ash", "sh"},
    {"posh", "sh"},
    {"yash", "sh"},
    {"ksh", "sh"},
    {"ksh93", "sh"},
    {"mksh", "sh"},
    {"mksh-static", "sh"},
    {"lksh", "sh"},
    {"busybox", "sh"},
    {"rbash", "bash"},
    {"bash-static", "bash"},
    {"zsh5", "zsh"},
    {"zsh-static", "zsh"},
    {"bsd-csh", "csh"},
}};

// Other names of tools whose arguments are judged: the awk implementations, the
// editors of the vi family (vim.basic, vim.tiny, ... are Debian's alternatives).
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kToolAliases = {{
    {"mawk", "awk"},
    {"gawk", "awk"},
    {"nawk", "awk"},
    {"original-awk", "awk"},
    {"vi", "vim"},
    {"ex", "vim"},
    {"view", "vim"},
    {"rvim", "vim"},
    {"rview", "vim"},
    {"vimdiff", "vim"},
    {"gvim", "vim"},
    {"evim", "vim"},
    {"nvim", "vim"},
    {"nodejs", "node"},
}};

// Interpreters whose installed name carries a version ("python3.11", "perl5.36.0",
// "ruby3.1", "php8.2", "pip3").
constexpr std::array<std::string_view, 6> kVersionedInterpreters = {"python", "perl", "ruby", "php", "node", "pip"};

// The rules names that some rule looks at, beyond the forbidden ones.
constexpr auto kProgramsWithRules = std::to_array<std::string_view>({
    // The risk table.
    "ls", "wc", "pwd", "echo", "stat", "head", "tail", "diff", "which", "whoami", "rm", "mv", "cp", "kill", "mkdir",
    "touch", "chmod", "go", "tsc", "rustc", "pytest", "npm", "npx", "pnpm", "yarn", "cargo", "git", "gh",
    // The interpreters.
    "python", "node", "ruby", "perl", "php", "deno", "bun", "pip",
    // The wrappers.
    "timeout", "nice", "nohup", "setsid", "stdbuf", "ionice", "chrt", "taskset", "flock", "prlimit", "time", "watch",
    // The programs with a code language of their own.
    "awk", "sed", "tar", "make", "sqlite3", "ssh", "scp", "sftp", "gdb", "vim", "find"});

bool is_version_suffix(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

}  // namespace

std::string program_key(std::string_view program) {
  const std::filesystem::path path{std::string(program)};
  const std::string name = path.filename().native();
  if (!name.empty() && is_valid_utf8(name)) return ascii_lower(name);
  return ascii_lower(program);
}

std::string rules_name(std::string_view key) {
  for (const auto& [alias, shell] : kShellAliases)
    if (key == alias) return std::string(shell);
  for (const auto& [alias, tool] : kToolAliases)
    if (key == alias) return std::string(tool);
  // Debian's vim.basic, vim.tiny, vim.gtk3, ...; the loaders ld-linux-x86-64.so.2, ...
  if (key.starts_with("vim.")) return "vim";
  if (key.starts_with("ld-linux") || key.starts_with("ld-musl")) return "ld.so";
  for (std::string_view base : kVersionedInterpreters)
    if (key.starts_with(base) && is_version_suffix(key.substr(base.size()))) return std::string(base);
  return std::string(key);
}

std::vector<ProgramName> judged_program_names(std::string_view program, const std::optional<ProgramFile>& resolved) {
  std::vector<ProgramName> names;
  auto add = [&](std::string key) {
    std::string rules = rules_name(key);
    const bool known = std::ranges::any_of(names, [&](const ProgramName& name) { return name.rules == rules; });
    if (!known) names.push_back({std::move(key), std::move(rules)});
  };
  names.push_back({program_key(program), rules_name(program_key(program))});
  if (resolved) {
    add(program_key(resolved->path.native()));
    for (const std::string& key : resolved->keys_by_content) add(key);
  }
  return names;
}

bool is_forbidden_program(std::string_view rules) {
  return listed(kForbiddenPrograms, rules) || listed(kForbiddenStarters, rules);
}

bool has_rules_of_its_own(std::string_view rules) {
  return is_forbidden_program(rules) || listed(kProgramsWithRules, rules);
}

std::string forbidden_program_error(std::string_view key) {
  return "SECURITY_BLOCKED: Program '" + std::string(key) + "' is forbidden by execution security policy";
}

}  // namespace tessarune
