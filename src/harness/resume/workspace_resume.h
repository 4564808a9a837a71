#pragma once
// The resume view of a workspace: which task the agent should pick up (the one
// asked for, the one in progress, or the only paused one; otherwise the paused
// candidates), its anchor checkpoint, the journal events since that checkpoint, the
// live development state and its drift from the anchored one, with health flags and
// warnings. Only reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/sqlite_connection.h"
#include "records/repository_state.h"
#include "records/result.h"
#include "records/resume_report.h"
#include "records/workspace_records.h"

namespace tessarune {

struct ResumeWorkspaceRequest {
  std::string workspace_id;  // an id or a registered root path
  std::optional<std::string> task_id;
  std::optional<std::string> checkpoint_id;
  std::optional<std::uint64_t> delta_limit;  // 100 when absent, at most 200; 0 is refused
};

inline constexpr std::uint64_t kDefaultResumeDeltaLimit = 100;
inline constexpr std::uint64_t kMaximumResumeDeltaLimit = 200;
inline constexpr std::uint64_t kResumeCandidateLimit = 20;

// Resolves the workspace read-only and captures its state, on the connection the
// caller holds under the harness database lock.
Result<WorkspaceResumeReport> resume_workspace_state(SqliteConnection& connection,
                                                     const ResumeWorkspaceRequest& request,
                                                     const std::vector<std::string>& allowed_roots,
                                                     bool journal_degraded);

// "INVALID_ARGUMENT: delta_limit must be between 1 and 200" for 0; otherwise the
// effective limit.
Result<std::uint64_t> effective_resume_delta_limit(std::optional<std::uint64_t> delta_limit);

// The same for a workspace already resolved, with the state captured from its root
// while resolving. The task lookups use the resolved workspace's id.
Result<WorkspaceResumeReport> resume_workspace_state_in(SqliteConnection& connection, const WorkspaceRecord& workspace,
                                                        const DevState& live_dev_state,
                                                        const ResumeWorkspaceRequest& request,
                                                        const std::vector<std::string>& allowed_roots,
                                                        bool journal_degraded);

// "SELECT COUNT(*) FROM tasks WHERE workspace_id = ?1 AND status = 'paused'";
// "DB_ERROR: Failed to count paused tasks: ..."
Result<std::int64_t> count_paused_tasks(SqliteConnection& connection, std::string_view workspace_id);

}  // namespace tessarune
