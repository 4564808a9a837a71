#pragma once
// Retention execution: one stored plan applied once, in one BEGIN IMMEDIATE
// transaction, after re-verifying the plan's digest, its workspace and repository,
// the policy it was made under, the unchanged state of every eligible record and
// the absence of new references and tombstones. Eligible candidate and superseded
// memories are archived; eligible archived memories, tasks, checkpoints and events
// get an evidence tombstone; every plan item leaves an execution action row, and the
// execution one journal event. Nothing is deleted. A plan executed before returns its
// stored execution unchanged, writing nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/sqlite_connection.h"
#include "records/result.h"
#include "records/retention_records.h"

namespace tessarune {

struct RetentionExecutionRequest {
  std::string plan_run_id;
  std::string authenticated_account;  // trimmed; must not be blank
  std::optional<std::string> client_label;
  std::string request_id;  // trimmed; must not be blank
};

// The failure texts are listed, in check order, in the .cpp.
Result<RetentionExecutionRecord> execute_retention(SqliteConnection& connection, std::string_view workspace_id,
                                                   const RetentionExecutionRequest& request,
                                                   const std::vector<std::string>& allowed_roots);

// Whether executing the plan would archive a memory (by the planned states). Reads
// only. Failures: "DB_ERROR: Failed to query retention run existence: ...",
// "RETENTION_PLAN_NOT_FOUND: Plan run '<run>' not found for workspace '<workspace>'",
// "DB_ERROR: Failed to query memory archival requirements: ...".
Result<bool> check_plan_memory_archival(SqliteConnection& connection, std::string_view workspace_id,
                                        std::string_view plan_run_id);

}  // namespace tessarune
