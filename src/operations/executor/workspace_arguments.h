#pragma once
// The arguments of the workspace actions and their refusals. Required texts are
// refused when absent, of another JSON type or empty; texts are taken as sent.

#include <optional>
#include <string>

#include "operations/executor/action_params.h"
#include "records/result.h"

namespace tessarune {

struct InspectWorkspaceArgs {
  std::string reference;  // a workspace id or a path
  bool refresh = true;    // only the JSON boolean false turns it off
};
struct GetWorkspaceAuthorityArgs {
  std::string workspace_id;
};
struct RegisterWorkspaceArgs {
  std::string path;
  std::optional<std::string> name;
};

Result<InspectWorkspaceArgs> read_inspect_workspace_args(const ActionParams& params);
Result<GetWorkspaceAuthorityArgs> read_get_workspace_authority_args(const ActionParams& params);
Result<RegisterWorkspaceArgs> read_register_workspace_args(const ActionParams& params);

}  // namespace tessarune
