/*
 * Gathers the folders that bound a run: confinement_for_call fills a Confinement from the current
 * trust scope, or from the allowed roots when there is no scope, and fixed_roots_of joins the
 * configured roots with those of the recorded workspaces.
 */
#include "execution/runner/run_confinement.h"

#include "execution/runner/sandbox_folders.h"
#include "harness/workspace/workspace_access.h"
#include "mutation/allowed_roots.h"
#include "mutation/protected_locations.h"
#include "platform/data_dirs.h"
#include "platform/data_folder_claim_state.h"
#include "trust/trust_scope.h"

namespace tessarune {

Confinement confinement_for_call(const std::vector<std::string>& allowed_roots) {
  Confinement confinement;
  const std::optional<TrustScope> scope = current_trust_scope();
  const AuthorityScope* authority = scope ? &scope->authority : nullptr;
  // Without a scope only the allowed roots are writable and whole_device stays false; a device
  // scope adds its workspace root, if it has one, and sets the flag.
  if (!authority || authority->sandbox_scope == SandboxScope::device) {
    confinement.writable_roots = canonicalize_roots(allowed_roots);
    if (authority && authority->workspace_root) confinement.writable_roots.push_back(*authority->workspace_root);
    confinement.whole_device = authority != nullptr;
  } else if (authority->sandbox_scope == SandboxScope::workspace && authority->workspace_root) {
    confinement.writable_roots = {*authority->workspace_root};
  } else {
    // Also reached by a workspace scope that has no workspace root.
    confinement.writable_roots = authority->roots;
  }
  // Runs after the roots are chosen, since a root added later would have no entry in judged. A
  // root whose identity cannot be had stays writable but gets no entry.
  for (const std::filesystem::path& root : confinement.writable_roots)
    if (std::optional<FolderIdentity> identity = folder_identity_at(root)) confinement.judged[root] = *identity;
  confinement.home = user_home_dir();
  confinement.protected_places = ProtectedLocations::of_current_user().folders();
  // Another start may own a data folder this one holds no claim on.
  if (!data_folder_claimed()) confinement.unmade_place = product_dir();
  confinement.runtime_dir = user_runtime_dir();
  return confinement;
}

std::vector<std::filesystem::path> fixed_roots_of(const std::vector<std::string>& configured_roots,
                                                  const Result<HarnessDb>& db) {
  std::vector<std::filesystem::path> roots = canonicalize_roots(configured_roots);
  // A database that is not open, or a listing that fails, leaves the configured roots alone as the
  // answer, with no error for the caller.
  if (!db) return roots;
  Result<std::vector<WorkspaceRecord>> workspaces = with_db_list_workspace_rows(*db);
  if (!workspaces) return roots;
  for (const WorkspaceRecord& workspace : *workspaces) roots.emplace_back(workspace.canonical_root);
  return roots;
}

}  // namespace tessarune
