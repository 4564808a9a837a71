#pragma once
// Which task a resume view selects, and the candidates it offers instead.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/sqlite_connection.h"
#include "records/result.h"
#include "records/resume_report.h"

namespace tessarune {

// The explicit task (in progress or paused; a finished one becomes the only
// candidate), else the task in progress, else the only paused task, else the paused
// candidates (most recently updated first, at most 20). Warnings are appended to
// `warnings`.
Result<ResumeTaskSelection> select_resume_task(SqliteConnection& connection, std::string_view workspace_id,
                                               const std::optional<std::string>& task_id,
                                               std::vector<std::string>& warnings);

}  // namespace tessarune
