/*
 * Builds the environment variables git is started with, in two layers. The plain layer overrides
 * what the caller requested with fixed settings, and the authenticated layer starts from it and
 * adds the token and further restrictions as numbered configuration pairs. Without a token the
 * second layer is left out.
 */
#include "execution/git_environment.h"

#include "execution/base64.h"
#include "execution/github_host.h"

namespace tessarune {
namespace {

// Read by git as command-scope configuration, the one scope (with the global and
// system files, switched off here) whose safe.bareRepository git obeys.
constexpr const char* kBareRepositoriesExplicit = "'safe.bareRepository'='explicit'";

}  // namespace

// github_credential_forms encodes the same prefix so that redaction can recognise this value;
// change both together.
std::string github_authorization_header(std::string_view token) {
  return "AUTHORIZATION: basic " + encode_base64("x-access-token:" + std::string(token));
}

ChildEnvironment build_plain_git_env(const std::optional<std::map<std::string, std::string>>& requested_env,
                                     const std::filesystem::path& allowed_root) {
  // The requested variables go in first, so the assignments below replace any of the same name.
  ChildEnvironment env = build_child_env(requested_env);
  env["GIT_CONFIG_GLOBAL"] = "/dev/null";
  env["GIT_CONFIG_SYSTEM"] = "/dev/null";
  env["GIT_TERMINAL_PROMPT"] = "0";
  // For the root /home/u/work the ceiling is /home/u: git may still find a repository in work
  // itself but does not climb further.
  env["GIT_CEILING_DIRECTORIES"] = allowed_root.parent_path().string();
  env["GIT_CONFIG_PARAMETERS"] = kBareRepositoriesExplicit;
  return env;
}

ChildEnvironment build_authenticated_git_env(const std::optional<std::map<std::string, std::string>>& requested_env,
                                             const std::filesystem::path& allowed_root,
                                             const std::optional<std::string>& token) {
  ChildEnvironment env = build_plain_git_env(requested_env, allowed_root);
  if (!token) return env;
  const std::string base = "http." + github_base_url();
  // Command-scope pairs override the repository's own configuration. An empty credential.helper
  // clears the list of helpers, and an empty proxy turns proxying off.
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
  // git reads keys 0 to count minus 1, here 0 to 8. The count comes from the array, so a new pair
  // needs no other change.
  env["GIT_CONFIG_COUNT"] = std::to_string(std::size(pairs));
  for (std::size_t i = 0; i < std::size(pairs); ++i) {
    env["GIT_CONFIG_KEY_" + std::to_string(i)] = pairs[i].first;
    env["GIT_CONFIG_VALUE_" + std::to_string(i)] = pairs[i].second;
  }
  env["GIT_CONFIG_GLOBAL"] = "/dev/null";
  env["GIT_CONFIG_SYSTEM"] = "/dev/null";
  // Other transports, such as ssh or local files, are refused even if a configured URL names them.
  env["GIT_ALLOW_PROTOCOL"] = "https";
  env["GIT_TERMINAL_PROMPT"] = "0";
  env["GIT_ASKPASS"] = "/usr/bin/false";
  return env;
}

}  // namespace tessarune
