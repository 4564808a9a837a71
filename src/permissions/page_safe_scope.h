#pragma once
// Grants and approval requests as the page is shown them: a path that is no valid
// UTF-8 cannot be written as JSON text, so the page gets it with every invalid
// byte sequence replaced by U+FFFD instead of the whole state failing to write.
// The grants themselves keep their exact paths for the coverage tests.

#include <vector>

#include "records/grant_scope.h"
#include "records/session_grant.h"

namespace tessarune {

GrantScope page_safe_grant_scope(GrantScope scope);
// Copies of the session grants for the page's state snapshot.
std::vector<SessionGrant> page_safe_session_grants(std::vector<SessionGrant> grants);

}  // namespace tessarune
