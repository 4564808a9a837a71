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

// Interpreters whose installed name carries a version ("python3.11", "perl5.36.0",
// "ruby3.1", "php8.2", "pip3").
constexpr std::array<std::string_view, 6> kVersionedInterpreters = {"python", "perl", "ruby", "php", "node", "pip"};

bool is_version_suffix(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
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
  if (key == "nodejs") return "node";
  for (std::string_view base : kVersionedInterpreters)
    if (key.starts_with(base) && is_version_suffix(key.substr(base.size()))) return std::string(base);
  return std::string(key);
}

std::vector<ProgramName> judged_program_names(std::string_view program,
                                              const std::optional<std::filesystem::path>& resolved) {
  std::string key = program_key(program);
  std::vector<ProgramName> names;
  names.push_back({key, rules_name(key)});
  if (resolved) {
    std::string file_key = program_key(resolved->native());
    std::string file_rules = rules_name(file_key);
    if (file_rules != names.front().rules) names.push_back({std::move(file_key), std::move(file_rules)});
  }
  return names;
}

bool is_forbidden_program(std::string_view rules) {
  return std::ranges::find(kForbiddenPrograms, rules) != kForbiddenPrograms.end();
}

std::string forbidden_program_error(std::string_view key) {
  return "SECURITY_BLOCKED: Program '" + std::string(key) + "' is forbidden by execution security policy";
}

}  // namespace tessarune
