#pragma once
// The task and the anchor checkpoint a context bundle describes. A tombstoned active
// task or latest checkpoint is left out with a warning and a trace entry; a
// tombstoned task or checkpoint asked for by id is an error.

#include <string>
#include <vector>

#include "harness/context_builder/context_evidence.h"
#include "harness/sqlite_connection.h"
#include "records/result.h"

namespace tessarune {

Result<void> select_context_task(SqliteConnection& connection, ContextEvidence& evidence,
                                 const BuildContextRequest& request);

Result<void> select_context_anchor(SqliteConnection& connection, ContextEvidence& evidence,
                                   const BuildContextRequest& request, const std::vector<std::string>& allowed_roots);

}  // namespace tessarune
