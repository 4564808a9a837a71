#pragma once
// The trust context of one tool call: the authority scope of the request's
// workspace and the trust policy it was built from. It is installed around the
// executor for the duration of the call, in a task-local slot of the call's thread;
// a thread started inside the call sees none.

#include <optional>
#include <utility>

#include "mutation/path_authority.h"
#include "platform/runtime/task_local.h"
#include "trust/workspace_trust_policy.h"

namespace tessarune {

struct TrustScope {
  AuthorityScope authority;
  WorkspaceTrustPolicy policy;
  // Set in the fail-closed scope of a workspace whose root could not be resolved
  // (its folder was removed, say): the root as stored. The authority admits no path
  // then, yet the call's roots are this one, so that resolving the workspace tells
  // why its folder cannot be used instead of finding no root at all.
  std::optional<std::filesystem::path> unresolved_workspace_root;
};

using TrustScopeSlot = TaskLocal<TrustScope>;

// A copy of the installed scope, or none outside a trust scope.
std::optional<TrustScope> current_trust_scope();

// Runs `body` with `scope` installed and returns what it returns; the previous
// content of the slot comes back afterwards, also when `body` throws.
template <class Body>
auto poll_executor_in_trust_scope(TrustScope scope, Body&& body) {
  TrustScopeSlot::Scope installed(std::move(scope));
  return std::forward<Body>(body)();
}

}  // namespace tessarune
