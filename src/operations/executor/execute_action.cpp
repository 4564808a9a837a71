/*
 * Turns one action call into one JSON envelope. The roots and the requester's login are settled
 * first and bundled with the arguments into an ExecutorCall; the action name then selects the
 * function that does the work, and the finished envelope passes through the redaction of known
 * secrets. Because the bundle is built before the name is parsed, an exception at that point
 * answers EXECUTION_FAILED even for an unsupported action. Exceptions are turned into envelopes
 * inside the redacted part, so their texts are redacted too.
 */
#include <exception>
#include <string>

#include "operations/executor.h"
#include "operations/executor/context_actions.h"
#include "operations/executor/create_directory_action.h"
#include "operations/executor/device_info_action.h"
#include "operations/executor/execute_retention_action.h"
#include "operations/executor/executor_call.h"
#include "operations/executor/file_mutation_actions.h"
#include "operations/executor/memory_actions.h"
#include "operations/executor/read_tool_actions.h"
#include "operations/executor/result_envelope.h"
#include "operations/executor/retention_actions.h"
#include "operations/executor/run_command_action.h"
#include "operations/executor/task_actions.h"
#include "operations/executor/workspace_actions.h"
#include "records/capability.h"
#include "secrets/output_secrets.h"
#include "trust/effective_roots.h"

namespace tessarune {
namespace {

// Stands for the login when the settings hold none. An empty login that is present is kept,
// because value_or replaces just an absent value.
constexpr std::string_view kAnonymousRequester = "authorized-user";

JsonValue dispatch(const ExecutorCall& call) {
  // Byte for byte: no trimming, no change of letter case.
  const std::optional<Capability> capability = parse_capability(call.action);
  if (!capability) return error_envelope(call.request_id, "Unsupported action '" + call.action + "'");
  // The switch has no default, so a compiler that warns about unhandled enumerators can point at a
  // capability added without a case. A new capability needs its case here, or it ends in the error
  // below the switch.
  switch (*capability) {
    case Capability::get_device_info: return run_get_device_info(call);
    case Capability::list_workspaces: return run_list_workspaces(call);
    case Capability::inspect_workspace: return run_inspect_workspace(call);
    case Capability::get_workspace_authority: return run_get_workspace_authority(call);
    case Capability::register_workspace: return run_register_workspace(call);
    case Capability::list_directory: return run_list_directory(call);
    case Capability::search_files: return run_search_files(call);
    case Capability::stat_file: return run_stat_file(call);
    case Capability::read_file: return run_read_file(call);
    case Capability::create_file: return run_create_file(call);
    case Capability::write_file: return run_write_file(call);
    case Capability::patch_file: return run_patch_file(call);
    case Capability::create_directory: return run_create_directory(call);
    case Capability::run_command: return run_command_action(call);
    // The task and checkpoint capabilities share one function, which is given the parsed
    // capability to tell them apart. The memory and retention groups below work the same way.
    case Capability::start_task:
    case Capability::get_task_state:
    case Capability::pause_task:
    case Capability::resume_task:
    case Capability::finish_task:
    case Capability::abandon_task:
    case Capability::get_task_history:
    case Capability::list_tasks:
    case Capability::create_checkpoint:
    case Capability::get_checkpoint:
    case Capability::list_checkpoints: return run_task_action(call, *capability);
    case Capability::remember_memory:
    case Capability::promote_memory:
    case Capability::recall_memory:
    case Capability::search_memories:
    case Capability::forget_memory:
    case Capability::list_memories: return run_memory_action(call, *capability);
    case Capability::build_context: return run_build_context(call);
    case Capability::resume_workspace: return run_resume_workspace(call);
    case Capability::get_retention_policy:
    case Capability::set_retention_policy:
    case Capability::plan_retention:
    case Capability::list_retention_runs:
    case Capability::get_retention_run:
    case Capability::list_retention_executions:
    case Capability::get_retention_execution: return run_retention_action(call, *capability);
    // Kept out of the retention group above because it runs its own two approval stages.
    case Capability::execute_retention: return run_execute_retention(call);
  }
  // Every capability has its action above.
  return error_envelope(call.request_id, "Unsupported action '" + call.action + "'");
}

// The ExecutorCall built here refers to the caller's context, request id, action and operation id
// instead of copying them, so these must stay alive until dispatch returns.
JsonValue execute_unredacted(const PageEventsHandle& events, const OperationsContext& context, const std::string& request_id,
                             const std::string& action, const std::optional<std::string>& operation_id,
                             const std::optional<JsonValue>& params, const ExecutorOptions& options) {
  // Used when the handle is empty, so actions can emit through call.events without testing for a
  // page. It is declared outside the try block and so outlives the call that refers to it.
  NoPageEvents no_page;
  PageEvents& page = events ? *events : no_page;
  try {
    // The preamble, before the action name is looked at.
    std::vector<std::string> effective_roots = list_effective_roots(current_config(context).allowed_roots);
    std::string requester_login = current_config(context).github_login.value_or(std::string(kAnonymousRequester));
    // The values are matched to the fields by position, so their order must follow the declaration
    // of ExecutorCall. The roots and the login are moved in and are not to be read from the locals
    // afterwards.
    const ExecutorCall call{page,
                            context,
                            request_id,
                            action,
                            operation_id,
                            ActionParams(params),
                            std::move(effective_roots),
                            std::move(requester_login),
                            options};
    return dispatch(call);
  } catch (const std::exception& error) {
    // Nothing may leave the executor but an envelope.
    return error_envelope(request_id, std::string("EXECUTION_FAILED: ") + error.what());
  } catch (...) {
    return error_envelope(request_id, "EXECUTION_FAILED: Unknown error");
  }
}

}  // namespace

// Goes through the overload with options, so the redaction is applied there and not a second time
// here.
JsonValue execute_action(const PageEventsHandle& events, const OperationsContext& context, const std::string& request_id,
                         const std::string& action, const std::optional<std::string>& operation_id,
                         const std::optional<JsonValue>& params) {
  return execute_action(events, context, request_id, action, operation_id, params, ExecutorOptions{});
}

JsonValue execute_action(const PageEventsHandle& events, const OperationsContext& context, const std::string& request_id,
                         const std::string& action, const std::optional<std::string>& operation_id,
                         const std::optional<JsonValue>& params, const ExecutorOptions& options) {
  // Every envelope leaves here, on both roads: whatever an action read or ran (a
  // file, a bundle, a program's output), no form of a token this process knows
  // goes with it.
  return redact_known_output_secrets(
      execute_unredacted(events, context, request_id, action, operation_id, params, options));
}

}  // namespace tessarune
