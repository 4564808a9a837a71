#pragma once
// What the window does with a navigation: only the page's own origin loads in it;
// a clicked web, mail or telephone link goes to the default handler; anything else
// is refused.

#include <functional>
#include <string_view>

#include <webkit2/webkit2.h>

namespace tessarune {

enum class NavigationVerdict { load, open_externally, refuse };

// `new_window`: the navigation asks for a new window (target "_blank", window.open).
// `link_click`: it comes from a click on a link (with or without Control or Shift).
NavigationVerdict judge_navigation(std::string_view uri, bool new_window, bool link_click,
                                   bool external_links_allowed);

// Told of each judgement as it is made (the window's automated tests print them).
using NavigationObserver = std::function<void(std::string_view uri, NavigationVerdict verdict)>;

// Connects the judgement to the view's "decide-policy" signal. Links to open
// externally are handed to the default handler over `window`.
void install_navigation_policy(WebKitWebView* view, GtkWindow* window, bool external_links_allowed,
                               NavigationObserver observe = {});

}  // namespace tessarune
