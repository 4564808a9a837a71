#pragma once
// The GitHub token variables of this process's own environment (GH_TOKEN and
// GITHUB_TOKEN). Taken once, at start-up: their values live on in memory only, no
// longer in the environment, where any program of the user could read them
// (/proc/<pid>/environ); a plausible token is known to the redaction from then on,
// before any text has been read, sent or stored.

#include <optional>
#include <string>
#include <string_view>

#include "execution/runner/child_env.h"

namespace tessarune {

// Takes both variables out of the environment. Call before any other thread runs.
void take_github_token_variables();

// The variable's value: the environment's own while it has one, else the value
// taken at start-up; none when neither exists.
std::optional<std::string> github_token_variable(std::string_view name);

// Sets the taken variables in `env` as the environment had them, for a program that
// is to run with this process's own environment (gh's token command).
void add_taken_github_token_variables(ChildEnvironment& env);

}  // namespace tessarune
