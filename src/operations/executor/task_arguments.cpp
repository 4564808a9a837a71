/*
 * Turns the raw parameters of each task action into a plain struct, or into the refusal that the
 * handler puts in its error envelope. Nothing is looked up here, so an id that passes may still
 * name no task or workspace. Optional values are handed on as absent, leaving their meaning to the
 * store calls.
 */
#include "operations/executor/task_arguments.h"

namespace tessarune {
namespace {

// The code is written into the message because required_text takes the refusal as one text,
// whereas fail takes the code and the message apart.
Result<std::string> required_task_id(const ActionParams& params) {
  return params.required_text("task_id", "MISSING_ARGUMENT: 'task_id' is required");
}

}  // namespace

Result<StartTaskArgs> read_start_task_args(const ActionParams& params) {
  std::optional<std::string> workspace_id = params.non_empty_text("workspace_id");
  std::optional<std::string> title = params.non_empty_text("title");
  // Both texts are read before either is tested, so one message names the pair whichever is
  // missing. The values are moved out of their optionals only after this check.
  if (!workspace_id || !title) return fail("MISSING_ARGUMENT", "'workspace_id' and 'title' are required");
  return StartTaskArgs{std::move(*workspace_id), std::move(*title), params.text_or_empty("objective"),
                       params.text("client")};
}

// TRY returns the refusal from this function before the struct is built, so no half-filled struct
// reaches a handler.
Result<TaskIdArgs> read_task_id_args(const ActionParams& params) { return TaskIdArgs{TRY(required_task_id(params))}; }

Result<TaskReasonArgs> read_task_reason_args(const ActionParams& params) {
  return TaskReasonArgs{TRY(required_task_id(params)), params.text("reason")};
}

Result<FinishTaskArgs> read_finish_task_args(const ActionParams& params) {
  return FinishTaskArgs{TRY(required_task_id(params)), params.text("outcome"), params.text("summary")};
}

Result<ListTasksArgs> read_list_tasks_args(const ActionParams& params) {
  return ListTasksArgs{TRY(params.required_text("workspace_id", "MISSING_ARGUMENT: 'workspace_id' is required"))};
}

// The ids are read with text and not non_empty_text, so an empty task_id passes this reader and
// goes on to the task lookup.
Result<GetTaskHistoryArgs> read_get_task_history_args(const ActionParams& params) {
  GetTaskHistoryArgs args{params.text("task_id"),
                          params.text("workspace_id"),
                          params.unsigned_number("limit"),
                          params.signed_number("before_seq"),
                          params.signed_number("after_seq"),
                          parse_event_kind_param(params.text("kind"))};
  // Tested on the finished struct, since either id alone is enough; the history handler relies on
  // this when it dereferences workspace_id.
  if (!args.task_id && !args.workspace_id)
    return fail("SCOPE_REQUIRED", "Either 'task_id' or 'workspace_id' is required for get_task_history");
  return args;
}

Result<CreateCheckpointArgs> read_create_checkpoint_args(const ActionParams& params) {
  std::optional<std::string> workspace_id = params.non_empty_text("workspace_id");
  std::optional<std::string> task_id = params.non_empty_text("task_id");
  if (!workspace_id || !task_id) return fail("MISSING_ARGUMENT", "'workspace_id' and 'task_id' are required");
  return CreateCheckpointArgs{std::move(*workspace_id), std::move(*task_id), params.text("client_note")};
}

Result<GetCheckpointArgs> read_get_checkpoint_args(const ActionParams& params) {
  std::optional<std::string> task_id = params.non_empty_text("task_id");
  std::optional<std::string> checkpoint_id = params.non_empty_text("checkpoint_id");
  if (!task_id || !checkpoint_id) return fail("MISSING_ARGUMENT", "'task_id' and 'checkpoint_id' are required");
  return GetCheckpointArgs{std::move(*task_id), std::move(*checkpoint_id)};
}

// The limit is read as unsigned and the two sequence bounds as signed, matching the field types.
// Their order relative to each other is not compared here.
Result<ListCheckpointsArgs> read_list_checkpoints_args(const ActionParams& params) {
  return ListCheckpointsArgs{TRY(required_task_id(params)), params.unsigned_number("limit"),
                             params.signed_number("before_seq"), params.signed_number("after_seq")};
}

}  // namespace tessarune
