#pragma once
// The task, checkpoint and task-state operations under the harness database lock.
// Each wrapper returns its operation's result unchanged, or "DB_LOCK_ERROR: Database
// mutex poisoned" without running it. As with the workspace wrappers, resolving the
// workspace reads its repository outside the lock; the task lookups before it and
// the operation's own reads and writes after it each hold the lock. The wrappers of
// operations that record or report journal health read the database's
// journal_degraded flag while they hold the lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/db_open.h"
#include "records/checkpoint_records.h"
#include "records/result.h"
#include "records/task_records.h"

namespace tessarune {

Result<TaskRecord> with_db_start_task(const HarnessDb& db, std::string_view workspace_id_or_path,
                                      std::string_view title, std::string_view objective,
                                      const TaskProvenance& started_by, const std::vector<std::string>& allowed_roots);
Result<TaskRecord> with_db_pause_task(const HarnessDb& db, std::string_view task_id,
                                      const std::optional<std::string>& reason,
                                      const std::vector<std::string>& allowed_roots);
Result<TaskRecord> with_db_resume_task(const HarnessDb& db, std::string_view task_id,
                                       const std::vector<std::string>& allowed_roots);
Result<TaskRecord> with_db_finish_task(const HarnessDb& db, std::string_view task_id,
                                       const std::optional<std::string>& outcome,
                                       const std::optional<std::string>& summary,
                                       const std::vector<std::string>& allowed_roots);
Result<TaskRecord> with_db_abandon_task(const HarnessDb& db, std::string_view task_id,
                                        const std::optional<std::string>& reason,
                                        const std::vector<std::string>& allowed_roots);

// One-row reads on the reader connection (with_harness_read): they never wait
// behind a harness write.
Result<TaskRecord> with_db_get_task(const HarnessDb& db, std::string_view task_id);
Result<std::optional<TaskRecord>> with_db_get_active_task(const HarnessDb& db, std::string_view workspace_id);
Result<std::vector<TaskRecord>> with_db_list_tasks(const HarnessDb& db, std::string_view workspace_id_or_path,
                                                   const std::vector<std::string>& allowed_roots);

// While the journal is degraded: health "degraded" and the single warning
// "JOURNAL_WRITE_FAILED: One or more previous events could not be recorded".
Result<TaskStateSummary> with_db_get_task_state(const HarnessDb& db, std::string_view task_id,
                                                const std::vector<std::string>& allowed_roots);

Result<CheckpointRecord> with_db_create_checkpoint(const HarnessDb& db, std::string_view workspace_id,
                                                   std::string_view task_id,
                                                   const std::optional<std::string>& client_note,
                                                   const std::vector<std::string>& allowed_roots);
Result<std::optional<CheckpointRecord>> with_db_get_checkpoint(const HarnessDb& db, std::string_view task_id,
                                                               std::string_view checkpoint_id,
                                                               const std::vector<std::string>& allowed_roots);
Result<CheckpointPage> with_db_list_checkpoints(const HarnessDb& db, std::string_view task_id,
                                                std::optional<std::uint64_t> limit,
                                                std::optional<std::int64_t> before_seq,
                                                std::optional<std::int64_t> after_seq,
                                                const std::vector<std::string>& allowed_roots);

}  // namespace tessarune
