#pragma once
// The window's background before the page has painted: the page's canvas colour in
// the theme it showed last, so that a saved dark theme is dark from the window's
// first frame, with no light window or view before the page.

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace tessarune {

class WindowBackground {
 public:
  // `file` keeps the theme between runs ("dark" or "light").
  explicit WindowBackground(std::string file) : file_(std::move(file)) {}

  // Colours the window and the view with the canvas of the theme noted last;
  // leaves the toolkit's colours when none was noted.
  void apply(GtkWidget* window, WebKitWebView* view);
  // Notes the theme the page shows ("dark"; any other text is the light theme).
  void note(std::string_view theme);

 private:
  std::string file_;
  std::string noted_;
};

// In the shell's script world, reports the page's theme (the root element's
// data-theme attribute) to the message channel named below, at once and after
// every change.
inline constexpr std::string_view kThemeChannelName = "tessaruneTheme";
std::string_view theme_watch_script();

}  // namespace tessarune
