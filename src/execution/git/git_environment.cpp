#include "execution/git/git_environment.h"

#include "execution/base64.h"
#include "execution/github_host.h"
#include "execution/runner/sandbox_paths.h"

namespace tessarune {
namespace {

// Read by git as command-scope configuration: it overrides the repository's own
// files, and it is the one scope (with the global and system files, switched off
// here) whose safe.bareRepository git obeys. The programs are git's defaults, or
// none: ":" is git's own word for "no editor", "cat" for "no pager"; an empty
// helper list and an empty askpass and external diff run nothing.
const std::vector<GitConfigSetting>& fixed_git_settings() {
  static const std::vector<GitConfigSetting> settings = {
      {"safe.bareRepository", "explicit"},
      {"core.fsmonitor", "false"},
      {"core.hooksPath", "/dev/null"},
      {"core.pager", "cat"},
      {"core.editor", ":"},
      {"sequence.editor", ":"},
      {"core.sshCommand", "ssh"},
      {"core.askPass", ""},
      {"credential.helper", ""},
      {"diff.external", ""},
      {"gpg.program", "gpg"},
      {"gpg.ssh.program", "ssh-keygen"},
      {"gpg.x509.program", "gpgsm"},
      {"gpg.ssh.defaultKeyCommand", ""},
      {"core.gitProxy", "none"},
      {"core.alternateRefsCommand", ""},
      {"protocol.ext.allow", "never"},
  };
  return settings;
}

// Git's own quoting of a command-scope word: in single quotes, with each single quote
// and exclamation mark written as '\'' and '\!'.
std::string single_quoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'' || c == '!') {
      quoted += "'\\";
      quoted += c;
      quoted += '\'';
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// A word for the shell, in single quotes.
std::string shell_quoted(std::string_view word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string git_receive_pack_program() {
  std::string program = "git";
  std::vector<GitConfigSetting> settings = fixed_git_settings();
  settings.push_back({"receive.denyCurrentBranch", "refuse"});
  for (const GitConfigSetting& setting : settings) program += " -c " + shell_quoted(setting.key + "=" + setting.value);
  return program + " receive-pack";
}

void add_git_config_parameters(ChildEnvironment& env, const std::vector<GitConfigSetting>& settings) {
  std::string& parameters = env["GIT_CONFIG_PARAMETERS"];
  for (const GitConfigSetting& setting : settings) {
    if (!parameters.empty()) parameters += ' ';
    parameters += single_quoted(setting.key) + "=" + single_quoted(setting.value);
  }
}

std::string github_authorization_header(std::string_view token) {
  return "AUTHORIZATION: basic " + encode_base64("x-access-token:" + std::string(token));
}

ChildEnvironment build_git_listing_env(const std::filesystem::path& allowed_root) {
  ChildEnvironment env = build_child_env(std::nullopt);
  // An empty name is a file no process can create: git reads no global configuration.
  env["GIT_CONFIG_GLOBAL"] = "";
  env["GIT_CONFIG_NOSYSTEM"] = "1";
  env["GIT_TERMINAL_PROMPT"] = "0";
  env["GIT_CEILING_DIRECTORIES"] = allowed_root.parent_path().string();
  add_git_config_parameters(env, fixed_git_settings());
  return env;
}

ChildEnvironment build_plain_git_env(const std::optional<std::map<std::string, std::string>>& requested_env,
                                     const std::filesystem::path& allowed_root) {
  ChildEnvironment env = build_child_env(requested_env);
  env["GIT_CONFIG_GLOBAL"] = std::string(kSandboxEmptyGitConfig);
  env["GIT_CONFIG_SYSTEM"] = std::string(kSandboxEmptyGitConfig);
  env["GIT_TERMINAL_PROMPT"] = "0";
  env["GIT_CEILING_DIRECTORIES"] = allowed_root.parent_path().string();
  add_git_config_parameters(env, fixed_git_settings());
  return env;
}

ChildEnvironment build_authenticated_git_env(const std::optional<std::map<std::string, std::string>>& requested_env,
                                             const std::filesystem::path& allowed_root,
                                             const std::optional<std::string>& token) {
  ChildEnvironment env = build_plain_git_env(requested_env, allowed_root);
  if (!token) return env;
  const std::string base = "http." + github_base_url();
  const std::pair<std::string, std::string> pairs[] = {
      {base + ".extraheader", github_authorization_header(*token)},
      {"core.hooksPath", "/dev/null"},
      {"fetch.recurseSubmodules", "false"},
      {"submodule.recurse", "false"},
      {"core.askPass", "/usr/bin/false"},
      {"credential.helper", ""},
      {base + ".sslVerify", "true"},
      {base + ".proxy", ""},
      {"remote.origin.proxy", ""},
  };
  env["GIT_CONFIG_COUNT"] = std::to_string(std::size(pairs));
  for (std::size_t i = 0; i < std::size(pairs); ++i) {
    env["GIT_CONFIG_KEY_" + std::to_string(i)] = pairs[i].first;
    env["GIT_CONFIG_VALUE_" + std::to_string(i)] = pairs[i].second;
  }
  env["GIT_CONFIG_GLOBAL"] = std::string(kSandboxEmptyGitConfig);
  env["GIT_CONFIG_SYSTEM"] = std::string(kSandboxEmptyGitConfig);
  env["GIT_ALLOW_PROTOCOL"] = "https";
  env["GIT_TERMINAL_PROMPT"] = "0";
  env["GIT_ASKPASS"] = "/usr/bin/false";
  return env;
}

}  // namespace tessarune
