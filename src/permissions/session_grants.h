#pragma once
// Making session grants, and the list rule by which a new grant replaces an older
// one of the same capability and scope. The list itself lives in the application
// state.

#include <vector>

#include "records/capability.h"
#include "records/grant_scope.h"
#include "records/result.h"
#include "records/session_grant.h"

namespace tessarune {

// New id (random UUID text), created_at now, no approved constituents. Fails only
// when no random identifier can be made.
Result<SessionGrant> create_session_grant(Capability capability, GrantScope scope);
// The same, recording the constituent actions approved with a composite action.
Result<SessionGrant> create_session_grant_with_constituents(Capability capability, GrantScope scope,
                                                            std::vector<Capability> constituents);

// Whether the user's allow_session answer on the page itself grants the request's
// capability for the session. Not for execute_retention: its grant spans both of its
// approval stages, so the call makes it once every stage that asked was answered
// allow_session; a grant made at the first answer would let the second stage pass
// unasked and outlive a denial there.
bool answer_grants_for_session(Capability capability);

// Same kind and the same path.
bool same_grant_scope(const GrantScope& a, const GrantScope& b);

// Removes every grant of the same capability and scope from `grants`, then appends
// `grant`.
void replace_session_grant(std::vector<SessionGrant>& grants, SessionGrant grant);

}  // namespace tessarune
