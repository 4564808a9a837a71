/*
 * Builds session grants and keeps a caller's list to one grant per capability and scope. The form
 * with constituents goes through create_session_grant, so the id and the time are set in one
 * place. No lock is taken here, so a caller that shares its list between threads must guard it.
 */
#include "permissions/session_grants.h"

#include <utility>

#include "platform/canonical_path.h"
#include "platform/clock.h"
#include "platform/uuid.h"

namespace tessarune {

Result<SessionGrant> create_session_grant(Capability capability, GrantScope scope) {
  SessionGrant grant;
  grant.id = TRY(random_uuid_v4());
  grant.capability = capability;
  grant.scope = std::move(scope);
  grant.created_at = unix_millis_now();
  return grant;
}

Result<SessionGrant> create_session_grant_with_constituents(Capability capability, GrantScope scope,
                                                            std::vector<Capability> constituents) {
  SessionGrant grant = TRY(create_session_grant(capability, std::move(scope)));
  grant.approved_constituents = std::move(constituents);
  return grant;
}

bool answer_grants_for_session(Capability capability) { return capability != Capability::execute_retention; }

// Paths compare component by component: a trailing separator or a "." makes no difference.
bool same_grant_scope(const GrantScope& a, const GrantScope& b) {
  if (a.kind != b.kind) return false;
  // The path of a device scope plays no part: two device scopes are the same whatever paths they
  // carry.
  return a.kind == GrantScopeKind::device || path_equals(a.path, b.path);
}

void replace_session_grant(std::vector<SessionGrant>& grants, SessionGrant grant) {
  // The predicate reads grant, so the move into the list has to wait until the erasing is done.
  std::erase_if(grants, [&](const SessionGrant& held) {
    return held.capability == grant.capability && same_grant_scope(held.scope, grant.scope);
  });
  grants.push_back(std::move(grant));
}

}  // namespace tessarune
