#include "window/view_settings.h"

namespace tessarune {

void apply_view_context_settings(WebKitWebContext* context) {
  // One page, served from memory: no page cache and the smallest memory caches.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

void apply_view_settings(WebKitSettings* settings) {
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page is one narrow column of cards: drawn in software it shows as fast,
  // without the GPU compositor's memory and CPU cost (which, with no GPU, runs in
  // software anyway).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace tessarune
