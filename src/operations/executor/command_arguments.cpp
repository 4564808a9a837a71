/*
 * Reads a run_command request into one struct or the first refusal that applies.
 */
#include "operations/executor/command_arguments.h"

namespace tessarune {

Result<RunCommandArgs> read_run_command_args(const ActionParams& params) {
  if (!params.given()) return fail("Missing parameters for run_command");
  // The initialisers follow the field order of RunCommandArgs. A timeout_secs of -5 or 2.5 counts
  // as absent and becomes 30; args of another type become an empty list.
  RunCommandArgs args{params.text_or_empty("command"), params.text_list("args").value_or(std::vector<std::string>{}),
                      params.text_or_empty("cwd"),
                      params.unsigned_number("timeout_secs").value_or(kDefaultCommandTimeoutSecs),
                      params.text_map("env")};
  if (args.command.empty()) return fail("COMMAND_REQUIRED", "Executable program name is required");
  if (args.cwd.empty()) return fail("CWD_REQUIRED", "Working directory cwd is required");
  return args;
}

}  // namespace tessarune
