#include "window/url_opener.h"

#include <array>

#include "window/font_lookups.h"

namespace tessarune {

bool is_external_link(std::string_view uri) {
  gchar* scheme = g_uri_parse_scheme(std::string(uri).c_str());
  if (scheme == nullptr) return false;
  static constexpr std::array<std::string_view, 4> kSchemes = {"http", "https", "mailto", "tel"};
  bool known = false;
  for (std::string_view candidate : kSchemes) {
    if (g_ascii_strcasecmp(scheme, std::string(candidate).c_str()) == 0) known = true;
  }
  g_free(scheme);
  return known;
}

Result<void> open_external_link(GtkWindow* parent, const std::string& uri) {
  if (!is_external_link(uri)) return fail("Only web, mail and telephone addresses can be opened: " + uri);
  GdkDisplay* display = parent != nullptr ? gtk_widget_get_display(GTK_WIDGET(parent)) : gdk_display_get_default();
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(display);
  gdk_app_launch_context_set_timestamp(context, GDK_CURRENT_TIME);
  // The handler (a browser, say) gets the user's font configuration, not the web view's.
  if (const FontConfigChange& fonts = font_config_change(); fonts.made) {
    if (fonts.former) {
      g_app_launch_context_setenv(G_APP_LAUNCH_CONTEXT(context), "FONTCONFIG_FILE", fonts.former->c_str());
    } else {
      g_app_launch_context_unsetenv(G_APP_LAUNCH_CONTEXT(context), "FONTCONFIG_FILE");
    }
  }
  GError* error = nullptr;
  bool opened = g_app_info_launch_default_for_uri(uri.c_str(), G_APP_LAUNCH_CONTEXT(context), &error);
  g_object_unref(context);
  if (!opened) {
    std::string message = "Cannot open " + uri + ": " + (error != nullptr ? error->message : "unknown failure");
    g_clear_error(&error);
    return fail(message);
  }
  return {};
}

}  // namespace tessarune
