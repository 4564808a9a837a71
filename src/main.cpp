// The desktop application: one window showing the embedded web page, which drives
// the core through named commands and receives its events. One runs per data folder:
// a second start brings the running window to the front and ends; a start that
// cannot claim the folder opens the window without it.

#include <cstdio>
#include <cstdlib>

#include "commands/dispatch.h"
#include "platform/data_folder_claim_state.h"
#include "state/app_state.h"
#include "state/create_app_state.h"
#include "state/data_folder_claim.h"
#include "state/process_start.h"
#include "state/quit_requests.h"
#include "window/window_config.h"
#include "window/window_shell.h"

namespace tessarune {
namespace {

// Another instance runs on this data folder: its window is asked to come to the
// front, and this start ends.
int bring_running_window_forward(const DataFolderClaim& claim) {
  if (claim.call_holder()) {
    std::fprintf(stderr, "Tessarune is already running with this data folder: its window is brought to the front\n");
    return 0;
  }
  std::fprintf(stderr, "%s\n", claim.refusal_text().c_str());
  return kAnotherInstanceExitStatus;
}

int run_application() {
  // One instance per data folder, before anything in it is opened. The running one
  // listens at once, so that a start right after this one finds it. A start that
  // cannot claim the folder goes on without it.
  DataFolderClaim claim = DataFolderClaim::take();
  if (claim.held_elsewhere()) return bring_running_window_forward(claim);
  if (claim.held()) {
    set_data_folder_claimed(true);
  } else {
    claim.go_on_without_folder();
  }
  Result<OwnedFd> calls = claim.listen_for_calls();
  // 1. The window application with its default settings.
  WindowShell shell;
  // 2. Its dialogs: the page's folder chooser.
  shell.register_folder_dialog();
  // 3. Its URL opener, with link interception.
  shell.register_url_opener();
  // The page starts loading now, so that the web engine's processes start while the
  // core below loads; the window shows it once the event loop runs.
  shell.start_page();
  if (calls) shell.present_on_calls(std::move(*calls));
  // 4. The application state; storage failures are kept inside it.
  AppState state = create_app_state();
  // 5-6. The state goes to the one handler of page commands, which also gets the
  // page's events.
  shell.set_command_handler([state, events = shell.page_events()](std::string_view name, const JsonValue& args,
                                                                   CommandResponder respond) {
    return dispatch_invoke_command(name, args, events, state, std::move(respond));
  });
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
  // The window is closed: end running programs, pending approvals and waits, tell the
  // Worker of the operations this ends, then stop a running bridge; the database's
  // journal and restart recovery cover work that was cut off. A task still running
  // may use the state and the program's static objects: the process then ends
  // without destroying them.
  if (!quit_requests(state)) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace
}  // namespace tessarune

int main() {
  tessarune::secure_process_start();
  return tessarune::run_application();
}
