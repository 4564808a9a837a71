/*
 * Carries a task or checkpoint call from its raw parameters to a JSON envelope. run_task_action
 * picks a handler by capability; the handler reads its arguments and answers a refusal at once,
 * before any database work. Otherwise it hands callbacks to run_harness_action through
 * run_common_road, and through run_on_task first when the target is found by a task: one finds the
 * workspace, one names the subject of the approval texts, and the work pairs a store call with an
 * optional summary of its result. Most callbacks hold the handler's locals by reference, so they
 * must be called before the handler returns.
 */
#include "operations/executor/task_actions.h"

#include <functional>

#include "harness/events/event_journal.h"
#include "harness/tasks/task_access.h"
#include "harness/workspace/workspace_access.h"
#include "operations/executor/harness_action_road.h"
#include "operations/executor/result_envelope.h"
#include "operations/executor/task_arguments.h"
#include "records/json/field_writers.h"

namespace tessarune {
namespace {

using C = Capability;

// The workspace of the task the call names.
Result<WorkspaceRecord> task_workspace(const HarnessDb& db, std::string_view task_id,
                                       const std::vector<std::string>& roots) {
  // An unknown task ends the search here, so the workspace id used next comes from the stored
  // record and not from the caller. The roots are applied in the second step only.
  const TaskRecord task = TRY(with_db_get_task(db, task_id));
  return with_db_resolve_workspace(db, task.workspace_id, roots);
}

// The approval texts of one action; `subject` is the title, task id, checkpoint id or
// workspace name the texts show, as the table of each action has it.
DecisionTexts texts_of(Capability capability, const std::string& subject) {
  // Starts from the general harness texts and overwrites some of them. Actions that set only the
  // waiting text below keep the timed_out and denied texts made here.
  DecisionTexts texts = harness_decision_texts(capability, subject);
  // Writes into the local texts by reference. With subject t1, waiting("pause task") gives
  // "Waiting for approval to pause task 't1'".
  const auto waiting = [&](std::string_view what) {
    texts.waiting = "Waiting for approval to " + std::string(what) + " '" + subject + "'";
  };
  switch (capability) {
    case C::start_task:
      waiting("start task");
      texts.timed_out = "Approval timed out for start_task: " + subject;
      texts.denied = "Denied start_task: " + subject;
      break;
    case C::get_task_state: waiting("inspect task state for"); break;
    case C::pause_task: waiting("pause task"); break;
    case C::resume_task: waiting("resume task"); break;
    case C::finish_task: waiting("finish task"); break;
    case C::abandon_task: waiting("abandon task"); break;
    case C::create_checkpoint: waiting("create checkpoint for"); break;
    case C::get_checkpoint: waiting("get checkpoint"); break;
    case C::list_checkpoints: waiting("list checkpoints for"); break;
    case C::list_tasks:
      waiting("list tasks in");
      texts.timed_out = "Approval timed out for list_tasks";
      texts.denied = "Denied list_tasks";
      break;
    // Any capability without a case above gets the history texts, so a new task action needs its
    // own case. These texts leave the subject out, which is why run_get_task_history can pass an
    // empty one.
    default:  // get_task_history
      texts.waiting = "Waiting for approval to inspect task history";
      texts.timed_out = "Approval timed out for get_task_history";
      texts.denied = "Denied get_task_history";
      break;
  }
  return texts;
}

// The road with the texts of the task actions, naming `subject`.
JsonValue run_common_road(const ExecutorCall& call, Capability capability, const WorkspaceFinder& find,
                          const std::function<std::string(const WorkspaceRecord&)>& subject, const ActionWork& work) {
  // The subject is computed from the workspace found, not beforehand, because list_tasks shows the
  // workspace's name while its arguments hold only the id.
  return run_harness_action(call, capability, find,
                            [&](const WorkspaceRecord& workspace) { return texts_of(capability, subject(workspace)); },
                            work);
}

Result<JsonValue> task_json(Result<TaskRecord> task) { return as_json(std::move(task), serialize_task_record); }

// Gives the empty text when the key is absent or its value is not a string. Summaries are built
// from serialized records with it, so an odd member leaves a gap in the sentence instead of
// failing the call.
std::string text_member(const JsonValue& value, std::string_view key) {
  const auto found = value.find(std::string(key));
  return found != value.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Always holds a value; the optional is there to fit the summary callback. Verb "Paused" and title
// "Fix build" give "Paused task 'Fix build'".
std::optional<std::string> titled(std::string_view verb, const JsonValue& task) {
  return std::string(verb) + " task '" + text_member(task, "title") + "'";
}

// Wraps a list in an object with one member, such as {"tasks": [...]}, so that the list actions
// answer with an object like the other actions do.
JsonValue object_with(std::string_view key, JsonValue array) {
  JsonValue object = empty_json_object();
  insert_json_value_field(object, key, std::move(array));
  return object;
}

// --- the actions ---

JsonValue run_start_task(const ExecutorCall& call) {
  Result<StartTaskArgs> args = read_start_task_args(call.params);
  if (!args) return error_envelope(call.request_id, args.error());
  // The login is taken from the call and only the client label from the arguments, so a caller
  // cannot name another requester through the parameters.
  const TaskProvenance provenance{call.requester_login, args->client};
  return run_common_road(
      call, C::start_task, named_workspace(args->workspace_id), [&](const WorkspaceRecord&) { return args->title; },
      {[&](const HarnessDb& db, const std::vector<std::string>& roots) {
         // The store gets the workspace id and the roots again, not the record that was found for
         // the decision.
         return task_json(with_db_start_task(db, args->workspace_id, args->title, args->objective, provenance, roots));
       },
       [](const JsonValue& task) -> std::optional<std::string> {
         // Read from the serialized task rather than from the arguments, so the summary tells what
         // the store returned.
         return "Started task '" + text_member(task, "title") + "' on workspace " + text_member(task, "workspace_id");
       }});
}

// The actions that name a task: its workspace is the target, the texts name `subject`.
JsonValue run_on_task(const ExecutorCall& call, Capability capability, const std::string& task_id,
                      const std::string& subject, const ActionWork& work) {
  // The task id and the subject are separate because get_checkpoint finds its workspace through
  // the task but shows the checkpoint id in its texts. The other callers pass the task id for
  // both.
  return run_common_road(
      call, capability,
      [&](const HarnessDb& db, const std::vector<std::string>& roots) { return task_workspace(db, task_id, roots); },
      [&](const WorkspaceRecord&) { return subject; }, work);
}

// Each case reads its own arguments and leaves three things for the shared tail: the task id, the
// store call and the verb of the summary. The arguments live only inside their case, so whatever
// the store call needs later must be copied out of them.
JsonValue run_task_transition(const ExecutorCall& call, Capability capability) {
  std::string task_id;
  std::function<Result<TaskRecord>(const HarnessDb&, const std::vector<std::string>&)> transition;
  std::string_view verb;
  switch (capability) {
    case C::pause_task:
    case C::abandon_task: {
      Result<TaskReasonArgs> args = read_task_reason_args(call.params);
      if (!args) return error_envelope(call.request_id, args.error());
      task_id = args->task_id;
      const bool pause = capability == C::pause_task;
      verb = pause ? "Paused" : "Abandoned";
      // Captures copies, since args is gone when the case ends and the transition runs only after
      // the switch. The flag picks the store call, as both actions take the same arguments.
      transition = [task_id, reason = args->reason, pause](const HarnessDb& db, const std::vector<std::string>& roots) {
        return pause ? with_db_pause_task(db, task_id, reason, roots)
                     : with_db_abandon_task(db, task_id, reason, roots);
      };
      break;
    }
    case C::finish_task: {
      Result<FinishTaskArgs> args = read_finish_task_args(call.params);
      if (!args) return error_envelope(call.request_id, args.error());
      task_id = args->task_id;
      verb = "Finished";
      // Copies the whole argument struct for the same reason: the outcome and summary are read
      // after this block has ended.
      transition = [task_id, args = *args](const HarnessDb& db, const std::vector<std::string>& roots) {
        return with_db_finish_task(db, task_id, args.outcome, args.summary, roots);
      };
      break;
    }
    // Takes everything but pause, abandon and finish. run_task_action also sends here whatever it
    // has no case for, so a new capability that lacks a case in both switches would be run as a
    // resume.
    default: {  // resume_task
      Result<TaskIdArgs> args = read_task_id_args(call.params);
      if (!args) return error_envelope(call.request_id, args.error());
      task_id = args->task_id;
      verb = "Resumed";
      transition = [task_id](const HarnessDb& db, const std::vector<std::string>& roots) {
        return with_db_resume_task(db, task_id, roots);
      };
      break;
    }
  }
  // The task id is passed twice, to find the workspace and as the subject. The transition can be
  // held by reference here, as it outlives this call; the verb is a view of a string literal and
  // can be copied freely.
  return run_on_task(
      call, capability, task_id, task_id,
      {[&](const HarnessDb& db, const std::vector<std::string>& roots) { return task_json(transition(db, roots)); },
       [verb](const JsonValue& task) { return titled(verb, task); }});
}

JsonValue run_get_task_state(const ExecutorCall& call) {
  Result<TaskIdArgs> args = read_task_id_args(call.params);
  if (!args) return error_envelope(call.request_id, args.error());
  return run_on_task(call, C::get_task_state, args->task_id, args->task_id,
                     {[&](const HarnessDb& db, const std::vector<std::string>& roots) {
                        // The empty second member of this work means no summary function. The
                        // actions that only read leave it empty; those that change a task or
                        // create a checkpoint supply one.
                        return as_json(with_db_get_task_state(db, args->task_id, roots), serialize_task_state_summary);
                      },
                      {}});
}

JsonValue run_list_tasks(const ExecutorCall& call) {
  Result<ListTasksArgs> args = read_list_tasks_args(call.params);
  if (!args) return error_envelope(call.request_id, args.error());
  // The target is the workspace named in the arguments, while the texts show the name from the
  // resolved record.
  return run_common_road(call, C::list_tasks, named_workspace(args->workspace_id),
                         [](const WorkspaceRecord& workspace) { return workspace.name; },
                         {[&](const HarnessDb& db, const std::vector<std::string>& roots) {
                            return as_json(with_db_list_tasks(db, args->workspace_id, roots),
                                           [](const std::vector<TaskRecord>& tasks) {
                                             return object_with("tasks", convert_task_records_to_json_array(tasks));
                                           });
                          },
                          {}});
}

JsonValue run_create_checkpoint(const ExecutorCall& call) {
  Result<CreateCheckpointArgs> args = read_create_checkpoint_args(call.params);
  if (!args) return error_envelope(call.request_id, args.error());
  // Unlike the other actions on an existing task, this one takes its target from the workspace_id
  // argument and not from the task record. The task id serves as subject and goes to the store
  // together with the workspace id.
  return run_common_road(
      call, C::create_checkpoint, named_workspace(args->workspace_id),
      [&](const WorkspaceRecord&) { return args->task_id; },
      {[&](const HarnessDb& db, const std::vector<std::string>& roots) {
         return as_json(with_db_create_checkpoint(db, args->workspace_id, args->task_id, args->client_note, roots),
                        serialize_checkpoint_record);
       },
       [](const JsonValue& checkpoint) -> std::optional<std::string> {
         // The sequence is dumped as JSON because text_member would give the empty text for a
         // number. A value of 4 for task t1 gives "Created checkpoint #4 for task t1"; a missing
         // member shows as "#?".
         const auto seq = checkpoint.find("checkpoint_seq");
         const std::string number = seq != checkpoint.end() ? seq->dump() : std::string("?");
         return "Created checkpoint #" + number + " for task " + text_member(checkpoint, "task_id");
       }});
}

JsonValue run_get_checkpoint(const ExecutorCall& call) {
  Result<GetCheckpointArgs> args = read_get_checkpoint_args(call.params);
  if (!args) return error_envelope(call.request_id, args.error());
  return run_on_task(call, C::get_checkpoint, args->task_id, args->checkpoint_id,
                     {[&](const HarnessDb& db, const std::vector<std::string>& roots) -> Result<JsonValue> {
                        // Two kinds of failure are kept apart: a store error returns through TRY
                        // with its own text, while a lookup that finds nothing gives an empty
                        // optional and gets its code below.
                        const std::optional<CheckpointRecord> checkpoint =
                            TRY(with_db_get_checkpoint(db, args->task_id, args->checkpoint_id, roots));
                        if (!checkpoint)
                          return fail("CHECKPOINT_NOT_FOUND", "Checkpoint '" + args->checkpoint_id +
                                                                  "' not found for task '" + args->task_id + "'");
                        return serialize_checkpoint_record(*checkpoint);
                      },
                      {}});
}

JsonValue run_list_checkpoints(const ExecutorCall& call) {
  Result<ListCheckpointsArgs> args = read_list_checkpoints_args(call.params);
  if (!args) return error_envelope(call.request_id, args.error());
  return run_on_task(call, C::list_checkpoints, args->task_id, args->task_id,
                     {[&](const HarnessDb& db, const std::vector<std::string>& roots) {
                        // An absent limit or bound is passed on as absent; no default is filled in
                        // and no range is checked here.
                        return as_json(with_db_list_checkpoints(db, args->task_id, args->limit, args->before_seq,
                                                                args->after_seq, roots),
                                       serialize_checkpoint_page);
                      },
                      {}});
}

JsonValue run_get_task_history(const ExecutorCall& call) {
  Result<GetTaskHistoryArgs> args = read_get_task_history_args(call.params);
  if (!args) return error_envelope(call.request_id, args.error());
  // Finds the workspace from whichever ids were given. When both are, they must agree: a task
  // stored under workspace A with workspace_id B is refused with TASK_WORKSPACE_MISMATCH before
  // any workspace is resolved.
  const auto find = [&](const HarnessDb& db, const std::vector<std::string>& roots) -> Result<WorkspaceRecord> {
    // workspace_id holds a value here because the argument reader refuses a call that gives
    // neither id.
    if (!args->task_id) return with_db_resolve_workspace(db, *args->workspace_id, roots);
    const TaskRecord task = TRY(with_db_get_task(db, *args->task_id));
    if (!args->workspace_id) return with_db_resolve_workspace(db, task.workspace_id, roots);
    if (task.workspace_id != *args->workspace_id)
      return fail("TASK_WORKSPACE_MISMATCH", "Task '" + *args->task_id + "' belongs to workspace '" +
                                                 task.workspace_id + "', not '" + *args->workspace_id + "'");
    return with_db_resolve_workspace(db, *args->workspace_id, roots);
  };
  // Links two callbacks: the finder writes the id before the decision and the work reads it
  // afterwards. It is declared here so that it outlives both, and it would still be empty if the
  // work ran first.
  std::string resolved_id;
  return run_common_road(
      call, C::get_task_history,
      [&](const HarnessDb& db, const std::vector<std::string>& roots) -> Result<WorkspaceRecord> {
        WorkspaceRecord workspace = TRY(find(db, roots));
        resolved_id = workspace.workspace_id;
        return workspace;
      },
      [](const WorkspaceRecord&) { return std::string(); },
      {[&](const HarnessDb& db, const std::vector<std::string>& roots) -> Result<JsonValue> {
         // Resolved once more after the decision, by the id found before it.
         const WorkspaceRecord workspace = TRY(with_db_resolve_workspace(db, resolved_id, roots));
         // The workspace id is filled in even when the caller gave only a task. Without a task id
         // the filter covers the workspace's events as a whole.
         const std::vector<JournalEvent> events = TRY(with_db_get_task_history(
             db, {args->task_id, workspace.workspace_id, args->limit, args->before_seq, args->after_seq, args->kind}));
         return object_with("events", convert_journal_events_to_json_array(events));
       },
       {}});
}

}  // namespace

// The four state changes, pause, resume, finish and abandon, have no case here and share the
// default branch.
JsonValue run_task_action(const ExecutorCall& call, Capability capability) {
  switch (capability) {
    case C::start_task: return run_start_task(call);
    case C::get_task_state: return run_get_task_state(call);
    case C::list_tasks: return run_list_tasks(call);
    case C::get_task_history: return run_get_task_history(call);
    case C::create_checkpoint: return run_create_checkpoint(call);
    case C::get_checkpoint: return run_get_checkpoint(call);
    case C::list_checkpoints: return run_list_checkpoints(call);
    default: return run_task_transition(call, capability);
  }
}

}  // namespace tessarune
