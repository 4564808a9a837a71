/*
 * Lets an installed trust scope replace the configured roots entirely: a scope whose authority has
 * no roots gives an empty list, not a fallback to `allowed_roots`.
 */
#include "trust/effective_roots.h"

#include "trust/trust_scope.h"

namespace tessarune {

std::vector<std::string> list_effective_roots(const std::vector<std::string>& allowed_roots) {
  const TrustScope* scope = TrustScopeSlot::current();
  if (scope == nullptr) return allowed_roots;
  if (scope->unresolved_workspace_root) return {scope->unresolved_workspace_root->string()};
  std::vector<std::string> roots;
  roots.reserve(scope->authority.roots.size());
  for (const std::filesystem::path& root : scope->authority.roots) roots.push_back(root.string());
  return roots;
}

}  // namespace tessarune
