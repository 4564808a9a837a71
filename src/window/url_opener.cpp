#include "window/url_opener.h"

#include <array>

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
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(parent, uri.c_str(), GDK_CURRENT_TIME, &error)) {
    std::string message = "Cannot open " + uri + ": " + (error != nullptr ? error->message : "unknown failure");
    g_clear_error(&error);
    return fail(message);
  }
  return {};
}

}  // namespace tessarune
