/*
 * Routes a page command by name to its body and delivers one JSON answer or failure through the
 * responder. The table ties each name to a body that reads its arguments, calls the command
 * function and converts the result to text. Quick commands run on the caller's thread and have
 * answered when dispatch returns; the sign-in commands run as a task with its own copies and may
 * answer later, from another thread. Both ways pass through the same runner, which handles
 * exceptions and waits for pending harness writes before it responds.
 */
#include "commands/dispatch.h"

#include <array>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "api/sign_in.h"
#include "commands/command_arguments.h"
#include "commands/command_results.h"
#include "commands/page_commands.h"
#include "harness/harness_commits.h"

namespace tessarune {
namespace {

// One call as the bodies see it.
struct CommandCall {
  // Holds a view and references only, so a call must not outlive what it was built from. A task
  // therefore builds its call inside itself, over its own copies.
  std::string_view command;
  const JsonValue& args;
  const PageEventsHandle& app;
  const AppState& state;
  const CommandRuntime& runtime;

  template <class T>
  Result<T> argument(std::string_view key) const {
    return read_command_argument<T>(args, command, key);
  }
};

using CommandBody = Result<JsonText> (*)(const CommandCall&);

struct CommandEntry {
  std::string_view name;
  bool runs_as_task;  // the sign-in commands: their HTTP request must not hold the caller
  CommandBody body;
};

// Passes a failed command's error on unchanged and writes the state only on success.
Result<JsonText> state_answer(Result<BridgeState> state) {
  BridgeState answered = TRY(std::move(state));
  return bridge_state_text(answered);
}

// The converter may return plain JsonText or a Result of it, since both convert to the return
// type; this lets records that cannot fail to write share the helper with lists that can.
template <class T, class ToText>
Result<JsonText> record_answer(Result<T> result, ToText&& to_text) {
  T answered = TRY(std::move(result));
  return to_text(answered);
}

// The size must match the number of entries. A larger one would leave entries with an empty name
// and a null body, which an empty command name would then find and call. The lambdas capture
// nothing, as conversion to a plain function pointer requires.
const std::array<CommandEntry, 18> kCommands = {{
    {"get_state", false, [](const CommandCall& c) { return bridge_state_text(snapshot_app_state(c.state)); }},
    {"save_settings", false,
     [](const CommandCall& c) -> Result<JsonText> {
       // Arguments are read in order and the first bad one ends the call before anything is saved:
       // an empty object gives "Missing argument 'workerUrl' of command 'save_settings'", and
       // deviceName is not looked at.
       std::string worker_url = TRY(c.argument<std::string>("workerUrl"));
       std::string device_name = TRY(c.argument<std::string>("deviceName"));
       return state_answer(save_settings(c.state, worker_url, device_name));
     }},
    {"start_sign_in", true,
     [](const CommandCall& c) {
       return record_answer(start_sign_in(c.state, c.runtime.sign_in_timeouts), device_flow_text);
     }},
    {"poll_sign_in", true,
     [](const CommandCall& c) -> Result<JsonText> {
       std::string device_code = TRY(c.argument<std::string>("deviceCode"));
       return record_answer(poll_sign_in(c.state, device_code, c.runtime.sign_in_timeouts), poll_result_text);
     }},
    {"sign_out", false, [](const CommandCall& c) { return state_answer(sign_out(c.state)); }},
    {"connect", false, [](const CommandCall& c) { return state_answer(connect(c.app, c.state, c.runtime)); }},
    {"disconnect", false,
     [](const CommandCall& c) {
       request_disconnect(c.state);
       return bridge_state_text(snapshot_app_state(c.state));
     }},
    {"add_allowed_root", false,
     [](const CommandCall& c) -> Result<JsonText> {
       std::string path = TRY(c.argument<std::string>("path"));
       return state_answer(add_allowed_root(c.state, path));
     }},
    {"remove_allowed_root", false,
     [](const CommandCall& c) -> Result<JsonText> {
       std::string path = TRY(c.argument<std::string>("path"));
       return state_answer(remove_allowed_root(c.state, path));
     }},
    {"set_permission_policy", false,
     [](const CommandCall& c) -> Result<JsonText> {
       std::string capability = TRY(c.argument<std::string>("capability"));
       std::string policy = TRY(c.argument<std::string>("policy"));
       return state_answer(set_permission_policy(c.state, capability, policy));
     }},
    {"set_workspace_trust_policy", false,
     [](const CommandCall& c) -> Result<JsonText> {
       std::string workspace_id = TRY(c.argument<std::string>("workspaceId"));
       // Read as an enum, so an unknown variant is refused here as an invalid argument and the
       // command function only gets valid values.
       TrustMode mode = TRY(c.argument<TrustMode>("mode"));
       SandboxScope sandbox_scope = TRY(c.argument<SandboxScope>("sandboxScope"));
       return record_answer(set_workspace_trust_policy(c.state, workspace_id, mode, sandbox_scope),
                            trust_policy_entry_text);
     }},
    {"list_workspace_trust_policies", false,
     [](const CommandCall& c) {
       return record_answer(list_workspace_trust_policies(c.state), trust_policy_entries_text);
     }},
    {"respond_approval", false,
     [](const CommandCall& c) -> Result<JsonText> {
       std::string approval_id = TRY(c.argument<std::string>("approvalId"));
       std::string decision = TRY(c.argument<std::string>("decision"));
       return state_answer(respond_approval(c.app, c.state, approval_id, decision));
     }},
    {"get_change_history", false, [](const CommandCall& c) { return change_records_text(get_change_history(c.state)); }},
    {"rollback_change", false,
     [](const CommandCall& c) -> Result<JsonText> {
       std::string change_id = TRY(c.argument<std::string>("changeId"));
       return state_answer(rollback_change(c.app, c.state, change_id));
     }},
    {"revoke_session_grant", false,
     [](const CommandCall& c) -> Result<JsonText> {
       std::string grant_id = TRY(c.argument<std::string>("grantId"));
       return bridge_state_text(revoke_session_grant(c.app, c.state, grant_id));
     }},
    {"revoke_all_session_grants", false,
     [](const CommandCall& c) { return bridge_state_text(revoke_all_session_grants(c.app, c.state)); }},
    {"clear_activity_log", false, [](const CommandCall&) -> Result<JsonText> { return JsonText{"null"}; }},
}};

// Names match exactly, letter case included. The pointer stays valid for the whole run, because
// the table is never destroyed before exit.
const CommandEntry* find_command(std::string_view name) {
  for (const CommandEntry& entry : kCommands)
    if (entry.name == name) return &entry;
  return nullptr;
}

// Runs the body and answers; nothing thrown inside a body leaves the handler. An
// answer that tells of harness writes (a saved trust policy) waits until they are
// durable; when they cannot be made so, the answer is that failure.
void run_and_answer(const CommandEntry& entry, const CommandCall& call, const CommandResponder& respond) {
  Result<JsonText> answer = fail("Command '" + std::string(entry.name) + "' failed");
  // Has to precede the body: called afterwards, it would discard the mark of the writes this
  // command has just made.
  forget_harness_flush_mark();
  try {
    answer = entry.body(call);
  } catch (const std::exception& error) {
    answer = fail("Command '" + std::string(entry.name) + "' failed: " + error.what());
  }
  // A failed flush replaces whatever the body answered, a success as well as an error of its own.
  if (Result<void> flushed = wait_harness_flushed(); !flushed) answer = fail(flushed.error());
  respond(std::move(answer));
}

// The task owns copies of everything the call needs.
void start_command_task(const CommandEntry& entry, const JsonValue& args, const PageEventsHandle& app,
                        const AppState& state, CommandResponder respond, const CommandRuntime& runtime) {
  // The entry can be captured by reference because it lives in the static table. The responder is
  // copied, not moved, so that the catch below can still answer when the task does not start. The
  // call takes its name from the entry, since the caller's command text may be gone by the time
  // the task runs.
  auto task = [&entry, args, app, state, respond, runtime]() {
    run_and_answer(entry, CommandCall{entry.name, args, app, state, runtime}, respond);
  };
  try {
    if (runtime.start_task) {
      runtime.start_task(std::move(task));
    } else {
      std::thread(std::move(task)).detach();
    }
  } catch (const std::system_error& error) {
    respond(fail("Command '" + std::string(entry.name) + "' could not be started: " + error.what()));
  }
}

}  // namespace

bool dispatch_invoke_command(std::string_view command, const JsonValue& args, const PageEventsHandle& app,
                             const AppState& state, CommandResponder respond, const CommandRuntime& runtime) {
  const CommandEntry* entry = find_command(command);
  // For an unknown name the responder is not called, so the caller has to answer. True means only
  // that the command was found; its own failure goes to the responder.
  if (entry == nullptr) return false;
  if (entry->runs_as_task) {
    start_command_task(*entry, args, app, state, std::move(respond), runtime);
  } else {
    run_and_answer(*entry, CommandCall{entry->name, args, app, state, runtime}, respond);
  }
  return true;
}

bool dispatch_invoke_command(std::string_view command, const JsonValue& args, const PageEventsHandle& app,
                             const AppState& state, CommandResponder respond) {
  // Default-constructed with both functions unset, so sign-in tasks get detached threads and the
  // handle of a started bridge is not kept.
  static const CommandRuntime kApplicationRuntime;
  return dispatch_invoke_command(command, args, app, state, std::move(respond), kApplicationRuntime);
}

}  // namespace tessarune
