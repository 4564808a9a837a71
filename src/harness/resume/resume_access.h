#pragma once
// resume_workspace under the harness database lock: the delta limit is checked, the
// workspace resolved read-only (its repository read outside the lock), then the
// report is made under the lock with the journal_degraded flag read there. A
// poisoned lock gives "DB_LOCK_ERROR: Database mutex poisoned".

#include <string>
#include <vector>

#include "harness/db_open.h"
#include "harness/resume/workspace_resume.h"
#include "records/result.h"
#include "records/resume_report.h"

namespace tessarune {

Result<WorkspaceResumeReport> with_db_resume_workspace(const HarnessDb& db, const ResumeWorkspaceRequest& request,
                                                       const std::vector<std::string>& allowed_roots);

}  // namespace tessarune
