#pragma once
// For the window's automated tests only: linked into the tests' build of the program
// (tessarune-window-test), never into the application, whose build links
// test_hook_absent.cpp (no hook). Inert unless the environment variable
// TESSARUNE_TEST_SCRIPT names a script file. Then:
//   - the script runs at document end in every frame of the page (in the page's own
//     script world, like any page script);
//   - frames get a "tessaruneTest" message channel that takes JSON texts:
//       {"report": <any>}                  printed as "tessarune-test-report <json>"
//       {"emit": {"event", "payload"}}     sent to the page as an event, from another thread
//       {"close": true}                    closes the window as its close button does;
//   - each command that reaches the command handler is printed as
//     "tessarune-test-command <name>", and its answer is delivered from another thread;
//   - each navigation the window judges is printed as
//     "tessarune-test-navigation <load|open_externally|refuse> <address>";
//   - each context menu that the web view shows is reported as
//     {"context_menu": [<the nick of each item's action>, ...]};
//   - console messages go to the standard output.
// It gives a test nothing the page could not already do itself.

#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "page_events/page_events.h"
#include "window/command_handler.h"
#include "window/navigation_policy.h"

namespace tessarune {

class TestHook {
 public:
  // The hook, or null when the variable is unset or the file cannot be read.
  static std::unique_ptr<TestHook> from_environment();

  void install(WebKitUserContentManager* content, WebKitSettings* settings, GtkWindow* window,
               PageEventsHandle events);
  // After the window's own handlers: reports the context menus that are shown.
  void watch_view(WebKitWebView* view);
  CommandResponder observe_command(std::string_view name, CommandResponder respond);
  void observe_navigation(std::string_view uri, NavigationVerdict verdict);
  // Handles one message of the test channel.
  void on_message(const std::string& text);

 private:
  explicit TestHook(std::string script) : script_(std::move(script)) {}

  std::string script_;
  GtkWindow* window_ = nullptr;
  PageEventsHandle events_;
};

}  // namespace tessarune
