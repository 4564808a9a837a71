// The product's build: no test hook. Only the window tests' build of the program
// (tessarune-window-test) links window/test_hook.cpp instead, so nothing in the
// application reads a test script from the environment.

#include "window/test_hook.h"

namespace tessarune {

std::unique_ptr<TestHook> TestHook::from_environment() { return nullptr; }

// Never reached: there is no hook to call them on.
void TestHook::install(WebKitUserContentManager*, WebKitSettings*, GtkWindow*, PageEventsHandle) {}
void TestHook::watch_view(WebKitWebView*) {}
CommandResponder TestHook::observe_command(std::string_view, CommandResponder respond) { return respond; }
void TestHook::observe_navigation(std::string_view, NavigationVerdict) {}
void TestHook::on_message(const std::string&) {}

}  // namespace tessarune
