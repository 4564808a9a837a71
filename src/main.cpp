// The desktop application: one window showing the embedded web page, which drives
// the core through named commands and receives its events.

#include <cstdio>

#include "records/json/record_reader.h"
#include "records/page_state.h"
#include "state/default_app_config.h"
#include "window/window_config.h"
#include "window/window_shell.h"

namespace tessarune {
namespace {

// TEMPORARY wiring, until the application state and the page command dispatcher
// are built: answers get_state with a signed-out, disconnected state on default
// settings (one device id for the whole run) and list_workspace_trust_policies
// with an empty list, so that the page renders; every other command is unknown.
// Replace with create_app_state and dispatch_invoke_command.
CommandHandler temporary_command_handler() {
  BridgeState state;
  if (auto config = default_app_config()) state.config = std::move(*config);
  JsonValue snapshot = JsonValue(nullptr);
  if (auto text = serialize_bridge_state(state)) {
    if (auto parsed = parse_json_text(*text)) snapshot = std::move(*parsed);
  }
  return [snapshot](std::string_view name, const JsonValue&, CommandResponder respond) {
    if (name == "get_state") {
      respond(snapshot);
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
  // 4-5. The application state, registered with the window (TEMPORARY: not built yet).
  // 6. The one handler of page commands (TEMPORARY, see above).
  shell.set_command_handler(temporary_command_handler());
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
