#include "execution/policy/program_key.h"

#include <algorithm>
#include <array>
#include <utility>

#include "execution/policy/started_program.h"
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

// The names setarch is installed under for the architectures it sets.
constexpr auto kArchitectureNames = std::to_array<std::string_view>({
    "linux32", "linux64", "uname26", "i386", "i486", "i586", "i686", "x86_64", "ia64", "ppc", "ppc32", "ppc64",
    "ppc64le", "sparc", "sparc32", "sparc64", "s390", "s390x", "parisc", "parisc32", "parisc64", "mips", "mips32",
    "mips64", "arm", "armv7l", "armv8l", "aarch64", "arm64"});

// Interpreters whose installed name carries a version ("python3.11", "perl5.36.0",
// "ruby3.1", "php8.2", "pip3", "lua5.4", "tclsh8.6", "wish8.6").
constexpr std::array<std::string_view, 9> kVersionedInterpreters = {"python", "perl", "ruby",  "php", "node",
                                                                    "pip",    "lua",  "tclsh", "wish"};

// The rules names that some rule looks at, beyond the forbidden ones.
constexpr auto kProgramsWithRules = std::to_array<std::string_view>({
    // The risk table.
    "ls", "wc", "pwd", "echo", "stat", "head", "tail", "diff", "which", "whoami", "rm", "mv", "cp", "kill", "mkdir",
    "touch", "chmod", "go", "tsc", "rustc", "pytest", "npm", "npx", "pnpm", "yarn", "cargo", "git", "gh",
    // The interpreters.
    "python", "node", "ruby", "perl", "php", "deno", "bun", "pip", "lua", "luajit", "tclsh", "wish",
    // The wrappers.
    "timeout", "nice", "nohup", "setsid", "stdbuf", "ionice", "chrt", "taskset", "flock", "prlimit", "time", "watch",
    // The programs with a code language of their own.
    "awk", "sed", "tar", "make", "sqlite3", "ssh", "scp", "sftp", "gdb", "vim", "find", "zip", "ed", "red", "tmux",
    "at",
    // The programs that read data with options that start programs.
    "sort", "split", "gcc", "cmake"});

// Programs known to take their operands as plain data (patterns, texts, file,
// package and process names), whose first operand may well be a program's name:
// "grep -r bash .", "echo sh", "mkdir env", "which python3", "man bash".
constexpr auto kPlainDataPrograms = std::to_array<std::string_view>({
    "cat", "tac", "nl", "ls", "dir", "tree", "du", "df", "file", "stat", "wc", "head", "tail", "less", "more", "grep",
    "egrep", "fgrep", "rg", "ag", "ack", "sort", "uniq", "cut", "paste", "join", "comm", "tr", "fold", "fmt",
    "column", "diff", "cmp", "patch", "mkdir", "rmdir", "touch", "rm", "cp", "mv", "ln", "install", "chmod",
    "chgrp", "truncate", "basename", "dirname", "realpath", "readlink", "which", "whereis", "man", "info", "whatis",
    "apropos", "echo", "printf", "true", "false", "test", "[", "expr", "seq", "yes", "sleep", "date", "id",
    "groups", "whoami", "uname", "hostname", "pwd", "tee", "base64", "base32", "md5sum", "sha1sum", "sha224sum",
    "sha256sum", "sha384sum", "sha512sum", "b2sum", "cksum", "xxd", "od", "hexdump", "strings", "nm", "objdump",
    "readelf", "size", "ldd", "ps", "pgrep", "pkill", "kill", "killall", "pidof", "jq", "gzip", "gunzip", "zcat",
    "bzip2", "bunzip2", "xz", "unxz", "zstd", "unzip", "curl", "wget", "apt", "apt-get", "apt-cache", "dpkg",
    "dpkg-query", "update-alternatives", "cmake", "ninja", "meson"});

// The C compiler drivers, whose rules are gcc's: clang takes gcc's options.
constexpr auto kCompilerNames = std::to_array<std::string_view>({"gcc", "g++", "cc", "c++", "cpp", "clang", "clang++"});

// A compiler driver's name, with a target's triplet before it and a version after it
// ("x86_64-linux-gnu-gcc-12", "clang-14").
bool is_compiler_name(std::string_view key) {
  if (const std::size_t dash = key.rfind('-'); dash != std::string_view::npos) {
    const std::string_view version = key.substr(dash + 1);
    if (!version.empty() && std::ranges::all_of(version, [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
      key = key.substr(0, dash);
  }
  return std::ranges::any_of(kCompilerNames, [&](std::string_view name) {
    return key == name || (key.ends_with(name) && key[key.size() - name.size() - 1] == '-');
  });
}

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
  if (is_architecture_name(key)) return "setarch";
  if (is_compiler_name(key)) return "gcc";
  if (key.starts_with("ld-linux") || key.starts_with("ld-musl")) return "ld.so";
  for (std::string_view base : kVersionedInterpreters)
    if (key.starts_with(base) && is_version_suffix(key.substr(base.size()))) return std::string(base);
  return std::string(key);
}

std::vector<ProgramName> judged_program_names(std::string_view program, const std::optional<ProgramFile>& resolved) {
  std::vector<ProgramName> names;
  auto add = [&](std::string key) {
    std::string rules = rules_name(key);
    if (resolved && ((rules == "git" && !gets_git_treatment(resolved->tool)) ||
                     (rules == "gh" && !gets_gh_treatment(resolved->tool))))
      rules.clear();
    const bool known = std::ranges::any_of(names, [&](const ProgramName& name) { return name.rules == rules; });
    if (!known) names.push_back({std::move(key), std::move(rules)});
  };
  add(program_key(program));
  if (resolved) {
    add(program_key(resolved->path.native()));
    for (const std::string& key : resolved->keys_by_content) add(key);
    if (gets_git_treatment(resolved->tool)) add("git");
    if (gets_gh_treatment(resolved->tool)) add("gh");
  }
  return names;
}

bool is_forbidden_program(std::string_view rules) {
  return listed(kForbiddenPrograms, rules) || listed(kForbiddenStarters, rules);
}

bool has_rules_of_its_own(std::string_view rules) {
  return is_forbidden_program(rules) || listed(kProgramsWithRules, rules) || is_wrapper(rules);
}

bool is_architecture_name(std::string_view key) { return listed(kArchitectureNames, key); }

bool takes_operands_as_data(std::string_view rules) { return listed(kPlainDataPrograms, rules); }

std::string forbidden_program_error(std::string_view key) {
  return "SECURITY_BLOCKED: Program '" + std::string(key) + "' is forbidden by execution security policy";
}

bool is_forbidden_program_error(std::string_view text) {
  constexpr std::string_view kStart = "SECURITY_BLOCKED: Program '";
  constexpr std::string_view kEnd = "' is forbidden by execution security policy";
  return text.size() > kStart.size() + kEnd.size() && text.starts_with(kStart) && text.ends_with(kEnd);
}

}  // namespace tessarune
