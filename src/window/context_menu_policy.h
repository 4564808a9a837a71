#pragma once
// The web view's own context menu offers navigation (Back, Forward, Stop, Reload):
// a reload empties the page's activity list and with it the only Undo buttons. No
// menu is shown, except in a text field, which keeps its editing items (cut, copy,
// paste, delete, select all).

#include <webkit2/webkit2.h>

namespace tessarune {

void install_context_menu_policy(WebKitWebView* view);

}  // namespace tessarune
