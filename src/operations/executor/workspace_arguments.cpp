/*
 * Turns a call's parameters into typed arguments, or returns the refusal for a missing required
 * text before the action opens any storage.
 */
#include "operations/executor/workspace_arguments.h"

namespace tessarune {

Result<InspectWorkspaceArgs> read_inspect_workspace_args(const ActionParams& params) {
  std::optional<std::string> reference = read_workspace_reference(params);
  if (!reference || reference->empty()) return fail("MISSING_ARGUMENT", "'path_or_workspace_id' is required");
  return InspectWorkspaceArgs{std::move(*reference), params.boolean("refresh").value_or(true)};
}

Result<GetWorkspaceAuthorityArgs> read_get_workspace_authority_args(const ActionParams& params) {
  return GetWorkspaceAuthorityArgs{
      TRY(params.required_text("workspace_id", "MISSING_ARGUMENT: 'workspace_id' is required"))};
}

Result<RegisterWorkspaceArgs> read_register_workspace_args(const ActionParams& params) {
  // A missing name refuses nothing; only the path can end this read early, through TRY.
  std::optional<std::string> name = params.text("name");
  std::string path = TRY(params.required_text("path", "MISSING_ARGUMENT: 'path' is required"));
  return RegisterWorkspaceArgs{std::move(path), std::move(name)};
}

}  // namespace tessarune
