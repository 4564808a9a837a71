#pragma once
// The arguments of the task and checkpoint actions and their refusals. Required
// texts are refused when absent, of another JSON type or empty; texts are taken as
// sent, never trimmed.

#include <cstdint>
#include <optional>
#include <string>

#include "operations/executor/action_params.h"
#include "records/journal_records.h"
#include "records/result.h"

namespace tessarune {

struct StartTaskArgs {
  std::string workspace_id;
  std::string title;
  std::string objective;              // the empty text when absent
  std::optional<std::string> client;  // the provenance's client label
};
// get_task_state, resume_task.
struct TaskIdArgs {
  std::string task_id;
};
// pause_task, abandon_task.
struct TaskReasonArgs {
  std::string task_id;
  std::optional<std::string> reason;
};
struct FinishTaskArgs {
  std::string task_id;
  std::optional<std::string> outcome;
  std::optional<std::string> summary;
};
struct ListTasksArgs {
  std::string workspace_id;
};
struct GetTaskHistoryArgs {
  // At least one is given; an empty text counts as given.
  std::optional<std::string> task_id;
  std::optional<std::string> workspace_id;
  std::optional<std::uint64_t> limit;
  std::optional<std::int64_t> before_seq;
  std::optional<std::int64_t> after_seq;
  std::optional<EventKind> kind;  // a text naming no kind is no filter
};
struct CreateCheckpointArgs {
  std::string workspace_id;
  std::string task_id;
  std::optional<std::string> client_note;
};
struct GetCheckpointArgs {
  std::string task_id;
  std::string checkpoint_id;
};
struct ListCheckpointsArgs {
  std::string task_id;
  std::optional<std::uint64_t> limit;
  std::optional<std::int64_t> before_seq;
  std::optional<std::int64_t> after_seq;
};

Result<StartTaskArgs> read_start_task_args(const ActionParams& params);
Result<TaskIdArgs> read_task_id_args(const ActionParams& params);
Result<TaskReasonArgs> read_task_reason_args(const ActionParams& params);
Result<FinishTaskArgs> read_finish_task_args(const ActionParams& params);
Result<ListTasksArgs> read_list_tasks_args(const ActionParams& params);
Result<GetTaskHistoryArgs> read_get_task_history_args(const ActionParams& params);
Result<CreateCheckpointArgs> read_create_checkpoint_args(const ActionParams& params);
Result<GetCheckpointArgs> read_get_checkpoint_args(const ActionParams& params);
Result<ListCheckpointsArgs> read_list_checkpoints_args(const ActionParams& params);

}  // namespace tessarune
