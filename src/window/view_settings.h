#pragma once
// The web engine's settings for the window's one small local page. The bare window
// of the start-up benchmark uses the same ones, so the two are measured alike.

#include <webkit2/webkit2.h>

namespace tessarune {

// The web context: its cache model.
void apply_view_context_settings(WebKitWebContext* context);
// The view's settings.
void apply_view_settings(WebKitSettings* settings);

}  // namespace tessarune
