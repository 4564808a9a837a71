/*
 * Turns the current trust scope into the folders a run may write, then adds the home folder and
 * the protected places whatever the scope.
 */
#include "execution/run_confinement.h"

#include "mutation/allowed_roots.h"
#include "mutation/protected_locations.h"
#include "platform/data_dirs.h"
#include "trust/trust_scope.h"

namespace tessarune {

Confinement confinement_for_call(const std::vector<std::string>& allowed_roots) {
  Confinement confinement;
  const std::optional<TrustScope> scope = current_trust_scope();
  const AuthorityScope* authority = scope ? &scope->authority : nullptr;
  // Without a scope the Allowed Roots are writable but whole_device stays false; the device scope
  // sets it and adds its workspace root, if any.
  if (!authority || authority->sandbox_scope == SandboxScope::device) {
    confinement.writable_roots = canonicalize_roots(allowed_roots);
    if (authority && authority->workspace_root) confinement.writable_roots.push_back(*authority->workspace_root);
    confinement.whole_device = authority != nullptr;
  } else if (authority->sandbox_scope == SandboxScope::workspace && authority->workspace_root) {
    confinement.writable_roots = {*authority->workspace_root};
  } else {
    // A workspace scope that has no workspace root also ends here.
    confinement.writable_roots = authority->roots;
  }
  confinement.home = user_home_dir();
  confinement.protected_places = ProtectedLocations::of_current_user().folders();
  return confinement;
}

}  // namespace tessarune
