#pragma once
// The harness lookups through which a request finds its workspace and task.

#include <optional>

#include "harness/db_open.h"
#include "records/result.h"
#include "trust/request_workspace_context.h"

namespace tessarune {

// None when the harness database did not open (the request's storage is then
// unavailable). Each lookup takes the harness database lock by itself. The resolvers
// never consult a workspace's accessibility, so the list leaves it unchecked: no
// registered folder is resolved for it, under the lock or after it.
std::optional<WorkspaceLookups> workspace_lookups(const Result<HarnessDb>& harness_db);

}  // namespace tessarune
