#pragma once
// The arguments of run_command and the refusals that come before any check of the
// command itself.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "operations/executor/action_params.h"
#include "records/result.h"

namespace tessarune {

inline constexpr std::uint64_t kDefaultCommandTimeoutSecs = 30;

struct RunCommandArgs {
  std::string command;            // a bare program name or a path
  std::vector<std::string> args;  // the string elements only
  std::string cwd;
  // As requested (the enforced limit is derived later); 30 unless a non-negative integer.
  std::uint64_t timeout_secs = kDefaultCommandTimeoutSecs;
  std::optional<std::map<std::string, std::string>> env;  // the members with string values
};

// "Missing parameters for run_command" when the request carried none, then
// "COMMAND_REQUIRED: ..." for an empty command, then "CWD_REQUIRED: ...".
Result<RunCommandArgs> read_run_command_args(const ActionParams& params);

}  // namespace tessarune
