/*
 * Settles the token budget a build works with: a request of 0 becomes 200, not the default.
 */
#include "harness/context_builder/context_request.h"

#include <algorithm>

namespace tessarune {

std::uint64_t effective_context_budget(std::optional<std::uint64_t> requested) {
  if (!requested) return kDefaultContextBudget;
  return std::clamp(*requested, kMinimumContextBudget, kMaximumContextBudget);
}

}  // namespace tessarune
