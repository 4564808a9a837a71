/*
 * Joins the variables a run's program gets with the secret forms known when the run is prepared.
 */
#include "execution/run_command_environment.h"

#include "execution/output_secrets.h"

namespace tessarune {

RunCommandEnvironment prepare_run_environment(const std::optional<std::map<std::string, std::string>>& requested_env) {
  return RunCommandEnvironment{build_child_env(requested_env), known_output_secret_forms()};
}

}  // namespace tessarune
