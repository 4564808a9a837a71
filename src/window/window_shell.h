#pragma once
// The application window: one GTK window whose content is the embedded web page,
// linked to the core through named commands (page to core) and events (core to page).

#include <memory>

#include "page_events/page_events.h"
#include "platform/owned_fd.h"
#include "records/result.h"
#include "window/command_handler.h"
#include "window/window_config.h"

namespace tessarune {

class WindowShell {
 public:
  // The application with its default settings; touches no display yet.
  WindowShell();
  ~WindowShell();
  WindowShell(const WindowShell&) = delete;
  WindowShell& operator=(const WindowShell&) = delete;

  // The page's folder chooser (pickFolder).
  void register_folder_dialog();
  // The page's URL opener (openUrl), with link interception: a clicked web, mail or
  // telephone link is handed to the default handler instead of leaving the page.
  void register_url_opener();
  // The one handler of page commands.
  void set_command_handler(CommandHandler handler);

  // Events to the page; valid for the life of the program, usable from any thread.
  PageEventsHandle page_events() const;

  // After start_page(): the window comes to the front on each call that a later
  // start makes on `listening` (the data folder's call socket).
  void present_on_calls(OwnedFd listening);

  // Opens the display and starts loading the page in the window, not shown yet, so
  // that the web engine's processes start while the core loads. Nothing is answered
  // before run(); a display that cannot be opened is reported by run().
  void start_page();

  // Shows the window with the page of `config` and runs the event loop until the
  // window is closed (starting the page first if start_page() was not called).
  // Fails when the loop cannot start (no display).
  Result<void> run(const WindowConfig& config);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessarune
