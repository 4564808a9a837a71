#pragma once
// The application's quit as the running work sees it: one cancellation for the whole
// process, given once when the application quits and never taken back. Every
// program the application runs watches it as it watches its operation's cancel, so
// quitting ends them all the way a cancel ends one.

#include <chrono>

#include "platform/runtime/operation_controls.h"

namespace tessarune {

// Lives until the process ends (never destroyed, as request tasks may still look at
// it while the process exits).
const CancellationToken& application_quit();

// How long a reply that the quit brought about (the end of an operation, the answer
// to a command whose program it stopped) may wait to be written to the Worker before
// the connection ends.
inline constexpr std::chrono::milliseconds kQuitDeliveryTime{1000};

}  // namespace tessarune
