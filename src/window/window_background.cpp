#include "window/window_background.h"

namespace tessarune {
namespace {

// The page's canvas colour (--canvas-bg) in each theme.
constexpr const char* kDarkCanvas = "#0f0f13";
constexpr const char* kLightCanvas = "#f8f8fa";

std::string theme_name(std::string_view theme) { return theme == "dark" ? "dark" : "light"; }

}  // namespace

void WindowBackground::apply(GtkWidget* window, WebKitWebView* view) {
  gchar* contents = nullptr;
  if (!g_file_get_contents(file_.c_str(), &contents, nullptr, nullptr)) return;
  noted_ = theme_name(contents);
  g_free(contents);
  const char* canvas = noted_ == "dark" ? kDarkCanvas : kLightCanvas;

  GdkRGBA colour{};
  gdk_rgba_parse(&colour, canvas);
  webkit_web_view_set_background_color(view, &colour);
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rule = std::string("window { background-color: ") + canvas + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

void WindowBackground::note(std::string_view theme) {
  std::string name = theme_name(theme);
  if (name == noted_) return;
  noted_ = name;
  gchar* folder = g_path_get_dirname(file_.c_str());
  g_mkdir_with_parents(folder, 0700);
  g_free(folder);
  // Only a colour for the next start: a failed write shows the toolkit's colours then.
  g_file_set_contents(file_.c_str(), name.c_str(), static_cast<gssize>(name.size()), nullptr);
}

std::string_view theme_watch_script() {
  static constexpr std::string_view kScript = R"JS((() => {
  "use strict";
  if (window.top !== window) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tessaruneTheme;
  const root = document.documentElement;
  if (!channel || !root) return;
  let last = null;
  const note = () => {
    const theme = root.getAttribute("data-theme");
    if (theme === null || theme === last) return;
    last = theme;
    channel.postMessage(theme);
  };
  new MutationObserver(note).observe(root, { attributes: true, attributeFilter: ["data-theme"] });
  note();
})();
)JS";
  return kScript;
}

}  // namespace tessarune
