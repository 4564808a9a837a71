#pragma once
// Building a context bundle of a registered workspace: the header, the selected
// task, the live development state, the instruction documents, the ranked active
// memories, the drift and the journal delta since the anchor checkpoint, fitted into
// the token budget, with the provenance and the retrieval trace. Only reads: no row
// is written, no journal event appended, no file changed. Any failure ends the build
// with nothing partial.

#include <string>
#include <vector>

#include "harness/context_builder/context_request.h"
#include "harness/sqlite_connection.h"
#include "records/context_bundle_records.h"
#include "records/repository_state.h"
#include "records/result.h"
#include "records/workspace_records.h"

namespace tessarune {

// Resolves the workspace read-only, captures its development state and builds the
// bundle, all on the connection the caller holds under the harness database lock.
Result<ContextBundle> build_context_bundle(SqliteConnection& connection, const BuildContextRequest& request,
                                           const std::vector<std::string>& allowed_roots, bool journal_degraded);

// The same for a workspace already resolved, with the development state captured
// from its root while resolving; the resolved workspace's id is used from here on.
Result<ContextBundle> build_context_bundle_in(SqliteConnection& connection, const WorkspaceRecord& workspace,
                                              const DevState& live_dev_state, const BuildContextRequest& request,
                                              const std::vector<std::string>& allowed_roots, bool journal_degraded);

}  // namespace tessarune
