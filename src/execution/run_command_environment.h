#pragma once
// The environment of one allowed run and what its output must not show: the
// filtered child environment of the request, and the forms of every secret known
// to this process. Lives until the run has ended, so that whatever the run needs
// only while it lasts goes with it.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "execution/child_env.h"
#include "execution/output_redaction.h"

namespace tessarune {

struct RunCommandEnvironment {
  ChildEnvironment variables;
  std::vector<SecretForm> redaction;
};

// `requested_env` is the request's `env` object (its string members).
RunCommandEnvironment prepare_run_environment(const std::optional<std::map<std::string, std::string>>& requested_env);

}  // namespace tessarune
