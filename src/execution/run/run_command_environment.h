#pragma once
// The environment of one allowed run and what its output must not show. The system's
// gh and the authenticated shapes of the system's git get the user's GitHub token
// (found at this moment) through the environment only; every git run gets git's own
// restrictions; once a token is known, its forms are kept out of the output of this
// and every later run. Lives until the run has ended: the private gh folder goes
// with it.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "execution/runner/child_env.h"
#include "execution/github/gh_config_dir.h"
#include "execution/git/git_environment.h"
#include "secrets/output_redaction.h"

namespace tessarune {

enum class RunProgramKind { other, gh, git };

struct RunEnvironmentRequest {
  RunProgramKind program = RunProgramKind::other;
  // git only: the run is one of the authenticated shapes and passed their checks.
  bool authenticated_git = false;
  // The program is the system's git or gh itself (not a copy, not a program of that
  // name): only then is the user's token looked for and handed to it.
  bool token_allowed = false;
  // git only: the canonical Allowed Root that holds the working directory.
  std::filesystem::path allowed_root;
  std::optional<std::map<std::string, std::string>> requested_env;  // the request's `env`
  // git only: command-scope settings on top of git's own (the repository's drivers
  // switched off).
  std::vector<GitConfigSetting> git_settings;
};

struct RunCommandEnvironment {
  ChildEnvironment variables;
  std::vector<SecretForm> redaction;
  // Whether the user's token was handed to the child.
  bool carries_token = false;
  std::optional<GhConfigDir> gh_config;
};

RunCommandEnvironment prepare_run_environment(const RunEnvironmentRequest& request);

}  // namespace tessarune
