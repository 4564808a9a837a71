#pragma once
// Quitting while requests run. First nothing new comes in or starts: the bridge is
// told to stop (the questions the user was asked end as cancelled), no request task
// starts any more, and every running program is ended as a cancel ends it. Then the
// request tasks still running get a short time to finish; an operation whose program
// the quit ended is left as it was, for the next start's recovery to settle and to
// report to the Worker. Only after that may the state be torn down.

#include <chrono>

#include "state/app_state.h"

namespace tessarune {

inline constexpr std::chrono::milliseconds kRequestTasksQuitTime{5000};

// Answers whether every request task has ended. When one has not, the process must
// end without destroying what such a task may still use (the state, the program's
// static objects).
bool quit_requests(const AppState& state, std::chrono::milliseconds time = kRequestTasksQuitTime);

}  // namespace tessarune
