/*
 * Copies the thread's installed scope, so the copy outlives the call.
 */
#include "trust/trust_scope.h"

namespace tessarune {

std::optional<TrustScope> current_trust_scope() {
  if (const TrustScope* scope = TrustScopeSlot::current()) return *scope;
  return std::nullopt;
}

}  // namespace tessarune
