#pragma once
// The running window comes to the front when a later start of the application on the
// same data folder calls it (state/data_folder_claim.h), instead of a second window
// opening beside it.

#include <gtk/gtk.h>

#include "platform/owned_fd.h"

namespace tessarune {

// Watches `listening` (the data folder's call socket) from the main loop; each call
// taken presents `window` (shown, raised, given the focus). Both are kept as long as
// the loop runs.
void present_window_on_calls(GtkWindow* window, OwnedFd listening);

}  // namespace tessarune
