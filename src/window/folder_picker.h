#pragma once
// The native folder chooser the page opens to add an Allowed Root.

#include <functional>

#include <gtk/gtk.h>

#include "records/json/value.h"
#include "records/result.h"

namespace tessarune {

// Shows a folders-only, single-selection chooser titled "Choose an Allowed Root" over
// `parent` and calls `done` on the main thread with the chosen path (a JSON string),
// null when cancelled, or an error when the choice has no local UTF-8 path.
void pick_folder(GtkWindow* parent, std::function<void(Result<JsonValue>)> done);

}  // namespace tessarune
