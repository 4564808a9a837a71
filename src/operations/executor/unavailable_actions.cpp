#include "operations/executor/unavailable_actions.h"

#include "operations/executor/command_arguments.h"
#include "operations/executor/result_envelope.h"
#include "operations/executor/retention_arguments.h"

namespace tessarune {
namespace {

using C = Capability;

// How a family reports a harness database that failed to open at start-up.
enum class StorageCheck : std::uint8_t {
  none,      // not a harness action
  prefixed,  // "HARNESS_STORAGE_UNAVAILABLE: <the opening error>"
  stored,    // the opening error as it was stored (the retention actions)
};

template <class Reader>
Result<void> refusal_of(Reader reader, const ActionParams& params) {
  TRY_STATUS(reader(params));
  return {};
}

// The family's argument refusals.
Result<void> check_arguments(const ExecutorCall& call, Capability capability) {
  const ActionParams& p = call.params;
  switch (capability) {
    case C::run_command: return refusal_of(read_run_command_args, p);
    case C::get_retention_policy: return refusal_of(read_get_retention_policy_args, p);
    case C::set_retention_policy: return refusal_of(read_set_retention_policy_args, p);
    case C::plan_retention: return refusal_of(read_plan_retention_args, p);
    case C::list_retention_runs: return refusal_of(read_list_retention_runs_args, p);
    case C::get_retention_run: return refusal_of(read_get_retention_run_args, p);
    case C::execute_retention: return refusal_of(read_execute_retention_args, p);
    case C::list_retention_executions: return refusal_of(read_list_retention_executions_args, p);
    case C::get_retention_execution: return refusal_of(read_get_retention_execution_args, p);
    default: return {};
  }
}

// In the fixed order of the capabilities the workspace, task, memory and context
// actions follow run_command, and the eight retention actions come last.
StorageCheck storage_check_of(Capability capability) {
  if (capability >= C::get_retention_policy) return StorageCheck::stored;
  if (capability >= C::list_workspaces) return StorageCheck::prefixed;
  return StorageCheck::none;
}

Result<void> check_storage(const ExecutorCall& call, Capability capability) {
  const StorageCheck check = storage_check_of(capability);
  if (check == StorageCheck::none) return {};
  Result<HarnessDb> db = harness_db_handle(call.state);
  if (db) return {};
  if (check == StorageCheck::stored) return fail(db.error());
  return fail("HARNESS_STORAGE_UNAVAILABLE", db.error());
}

}  // namespace

std::string action_unavailable_error(std::string_view action) {
  return "ACTION_UNAVAILABLE: Action '" + std::string(action) + "' is not available on this device";
}

JsonValue answer_unavailable_action(const ExecutorCall& call, Capability capability) {
  if (Result<void> arguments = check_arguments(call, capability); !arguments)
    return error_envelope(call.request_id, arguments.error());
  if (Result<void> storage = check_storage(call, capability); !storage)
    return error_envelope(call.request_id, storage.error());
  return error_envelope(call.request_id, action_unavailable_error(capability_name(capability)));
}

}  // namespace tessarune
