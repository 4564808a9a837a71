#pragma once
// Quitting while requests run. First nothing new starts: no request task starts any
// more, every running program is ended as a cancel ends it, and the waits for a slot
// and the questions the user was asked are ended. The operations this ends end as
// the next start's recovery would end them, and their tasks tell the Worker at once
// while the connection stands (quit_ending.h); the request tasks get a short time for
// that. Then the bridge is told to stop. Only after that may the state be torn down.

#include <chrono>

#include "state/app_state.h"

namespace tessarune {

inline constexpr std::chrono::milliseconds kRequestTasksQuitTime{5000};

// Answers whether every request task has ended. When one has not, the process must
// end without destroying what such a task may still use (the state, the program's
// static objects).
bool quit_requests(const AppState& state, std::chrono::milliseconds time = kRequestTasksQuitTime);

}  // namespace tessarune
