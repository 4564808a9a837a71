/*
 * Rewrites only the paths that are not valid UTF-8 and hands the others back unchanged, working on
 * its by-value arguments.
 */
#include "permissions/page_safe_scope.h"

#include <utility>

#include "records/json/utf8.h"

namespace tessarune {

GrantScope page_safe_grant_scope(GrantScope scope) {
  const std::string& bytes = scope.path.native();
  // The new path is built in full before the assignment, because bytes refers into scope.path
  // itself.
  if (!is_valid_utf8(bytes)) scope.path = std::filesystem::path(to_utf8_lossy(bytes));
  return scope;
}

std::vector<SessionGrant> page_safe_session_grants(std::vector<SessionGrant> grants) {
  for (SessionGrant& grant : grants) grant.scope = page_safe_grant_scope(std::move(grant.scope));
  return grants;
}

}  // namespace tessarune
