/*
 * Builds a run's variables by the kind of program, fetching the GitHub token only where the
 * request allows it, then registers that token as a secret before collecting what the output must
 * hide.
 */
#include "execution/run/run_command_environment.h"

#include "execution/git/git_environment.h"
#include "execution/github/github_credentials.h"
#include "execution/github/github_token.h"
#include "secrets/output_secrets.h"

namespace tessarune {

RunCommandEnvironment prepare_run_environment(const RunEnvironmentRequest& request) {
  RunCommandEnvironment environment;
  std::optional<std::string> token;
  switch (request.program) {
    case RunProgramKind::gh:
      environment.variables = build_child_env(request.requested_env);
      if (request.token_allowed) token = discover_github_token();
      // Set after the requested variables are in place, so these values win over any the request
      // gave under the same names.
      if (token) {
        environment.variables["GH_TOKEN"] = *token;
        environment.variables["GH_NO_UPDATE_NOTIFIER"] = "1";
        environment.variables["GH_PROMPT_DISABLED"] = "1";
        environment.gh_config = GhConfigDir::create();
        if (environment.gh_config) environment.variables["GH_CONFIG_DIR"] = environment.gh_config->path().string();
      }
      break;
    case RunProgramKind::git:
      if (request.authenticated_git && request.token_allowed) token = discover_github_token();
      // Without a token the run still goes through git's own environment builder.
      environment.variables = build_authenticated_git_env(request.requested_env, request.allowed_root, token);
      add_git_config_parameters(environment.variables, request.git_settings);
      break;
    case RunProgramKind::other:
      environment.variables = build_child_env(request.requested_env);
      break;
  }
  if (token) {
    // Known from now on: no later run's output shows it either.
    remember_output_secret(github_credential_forms(*token));
    environment.carries_token = true;
  }
  // Taken after the token is remembered, so this run's own token is covered as well as those of
  // earlier runs.
  environment.redaction = known_output_secret_forms();
  return environment;
}

}  // namespace tessarune
