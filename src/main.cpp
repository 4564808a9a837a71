// The desktop application: one window showing the embedded web page, which drives
// the core through named commands and receives its events.

#include <cstdio>

#include "records/json/record_reader.h"
#include "records/page_state.h"
#include "state/app_state.h"
#include "state/create_app_state.h"
#include "window/window_config.h"
#include "window/window_shell.h"

namespace tessarune {
namespace {

// The state snapshot as the page receives it.
Result<JsonValue> state_snapshot_json(const AppState& state) {
  std::string text = TRY(serialize_bridge_state(snapshot_app_state(state)));
  return parse_json_text(text);
}

// TEMPORARY wiring, until the page command dispatcher is built: answers get_state
// with the state snapshot and list_workspace_trust_policies with an empty list, so
// that the page renders; every other command is unknown. Replace with
// dispatch_invoke_command.
CommandHandler temporary_command_handler(AppState state) {
  return [state](std::string_view name, const JsonValue&, CommandResponder respond) {
    if (name == "get_state") {
      respond(state_snapshot_json(state));
      return true;
    }
    if (name == "list_workspace_trust_policies") {
      respond(empty_json_array());
      return true;
    }
    return false;
  };
}

int run_application() {
  // 1. The window application with its default settings.
  WindowShell shell;
  // 2. Its dialogs: the page's folder chooser.
  shell.register_folder_dialog();
  // 3. Its URL opener, with link interception.
  shell.register_url_opener();
  // 4. The application state; storage failures are kept inside it.
  AppState state = create_app_state();
  // 5-6. The state goes to the one handler of page commands (TEMPORARY, see above),
  // which also gets the page's events from shell.page_events().
  shell.set_command_handler(temporary_command_handler(state));
  // 7. The window configuration with the embedded page, built on its own thread.
  auto config = build_window_config_on_config_thread();
  if (!config) {
    std::fprintf(stderr, "%s\n", config.error().c_str());
    return 101;
  }
  // 8. The event loop, until the window is closed.
  if (auto ran = shell.run(*config); !ran) {
    std::fprintf(stderr, "error while running halvorine: %s\n", ran.error().c_str());
    return 101;
  }
  return 0;
}

}  // namespace
}  // namespace tessarune

int main() { return tessarune::run_application(); }
