#pragma once
// build_context under the harness database lock: the workspace is resolved read-only
// (its repository read outside the lock), then the bundle is built under the lock
// with the journal_degraded flag read there. A poisoned lock gives
// "DB_LOCK_ERROR: Database mutex poisoned".

#include <string>
#include <vector>

#include "harness/context_builder/context_request.h"
#include "harness/db_open.h"
#include "records/context_bundle_records.h"
#include "records/result.h"

namespace tessarune {

Result<ContextBundle> with_db_build_context(const HarnessDb& db, const BuildContextRequest& request,
                                            const std::vector<std::string>& allowed_roots);

}  // namespace tessarune
