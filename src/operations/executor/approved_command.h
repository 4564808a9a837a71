#pragma once
// What a run_command call holds once its decision has allowed it: everything the
// run needs, as it was judged and approved.

#include <filesystem>
#include <optional>
#include <string>

#include "execution/policy/command_policy.h"
#include "execution/programs/executable_fingerprint.h"
#include "operations/executor/command_arguments.h"
#include "operations/executor/command_refusal.h"
#include "trust/request_workspace_context.h"

namespace tessarune {

struct ApprovedCommand {
  // The request's arguments as read: the program text, the arguments, the working
  // directory as given, the requested time limit and environment.
  RunCommandArgs request;
  // The workspace of the working directory as given; every journal event of the
  // call is filed under it.
  RequestWorkspaceContext workspace;
  // The canonical working directory that was judged.
  std::filesystem::path working_directory;
  // The canonical file the program resolved to, and its identity when it could be
  // read (the approval showed it; the run checks it again).
  std::filesystem::path executable;
  std::optional<ExecutableFingerprint> fingerprint;
  CommandRiskLevel risk_level = CommandRiskLevel::medium;
  // The command as the user saw it.
  std::string command_line;
  // Why the call may run: the judge's decision source ("base_policy",
  // "full_access", ...), or "approved_once" after the user's approval.
  std::string source;
};

// The call as its journal events name it (the runs' refusals go through
// refuse_command with it).
inline CommandJournalContext journal_context_of(const ApprovedCommand& command) {
  return {command.workspace, command.request.command, command.request.args.size()};
}

}  // namespace tessarune
