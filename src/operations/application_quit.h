#pragma once
// The application's quit as the running work sees it: one cancellation for the whole
// process, given once when the application quits and never taken back. Every
// program the application runs watches it as it watches its operation's cancel, so
// quitting ends them all the way a cancel ends one.

#include "operations/operation_controls.h"

namespace tessarune {

// Lives until the process ends (never destroyed, as request tasks may still look at
// it while the process exits).
const CancellationToken& application_quit();

}  // namespace tessarune
