#pragma once
// The rule by which a new session grant replaces the earlier grants of the same
// capability and scope.

#include <vector>

#include "records/grant_scope.h"
#include "records/session_grant.h"

namespace tessarune {

// Same kind and, for the kinds with a path, the same path component by component:
// a trailing or doubled separator, or a "." inside the path, makes no difference.
bool same_session_grant_scope(const GrantScope& a, const GrantScope& b);

// Removes every grant of the same capability and scope, then appends `grant`.
void replace_same_scope_grant(std::vector<SessionGrant>& grants, SessionGrant grant);

}  // namespace tessarune
