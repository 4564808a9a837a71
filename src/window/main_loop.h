#pragma once
// Hands work to the GTK main loop from any thread.

#include <functional>

namespace tessarune {

// Runs `task` on the main loop's thread: at once when called there while the loop is
// owned by the caller, otherwise queued. Never blocks the caller.
void run_on_main_loop(std::function<void()> task);

}  // namespace tessarune
